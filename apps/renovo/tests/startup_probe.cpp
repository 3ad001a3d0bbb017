// Runs the update program's start-up as its main does, answering the terms dialog as the first
// argument says ("agree", "decline" or "escape"), with the plug-in folder of the second argument
// as the search path until a configuration file names others. When the window shows, it waits for
// the browser's refresh and ends the event loop with exit code 23 (or raises the signal that
// RENOVO_PROBE_SIGNAL names).
//
// Prints what it saw, one "key=value" a line: dialogs (how many terms dialogs showed), steps
// (where each came from: "section" while the browser restored its section, "startup" after),
// refreshInDialog (1 when the first refresh ran inside the start-up's dialog), window, rows, page
// (the centre's object name or text), logDock (the log dock's content), messages (what the log
// view recorded, joined by " ; "), copyright, version, termsHaveEuro, exit. Ends with 1, after
// saying so on standard error, when a refresh it waited for did not come.
#include "apps/renovo/License.h"
#include "apps/renovo/Renovo.h"
#include "apps/renovo/Scoutar.h"
#include "apps/renovo/tests/RenovoTestSupport.h"
#include "addonry/Addonry.h"
#include "appservices/About.h"
#include "interfaces/DiarexIF.h"
#include "testsupport/TestTime.h"

#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QScrollArea>
#include <QTreeView>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

using namespace renovotest;

namespace {

Answer gAnswer = Answer::Agree;
QString gPlugins;
QStringList gSteps;
QStringList gMessages;
int gDialogs = 0;
bool gRefreshInDialog = false;
bool gWindow = false;
int gRows = -1;
QString gPage;
QString gLogDock;
bool gFinished = false; // the window is described
// What the probe waited for in vain.
QStringList gRanOut;

// How long the probe waits for the browser's first refresh, which follows its construction at once.
int refreshGuardMs()
{
    return tvtest::guardMs(std::chrono::seconds(60));
}

QWidget* findWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("ScoutarWidget"))
            return widget;
    }
    return nullptr;
}

QString describe(QWidget* widget)
{
    if (!widget)
        return "none";
    if (auto* label = qobject_cast<QLabel*>(widget); label && widget->objectName().isEmpty())
        return label->text();
    return widget->objectName();
}

void recordWindow(QWidget* window)
{
    gRows = modelOf(window)->rowCount();
    gPage = describe(static_cast<QMainWindow*>(window)->centralWidget());
    for (QDockWidget* dock : window->findChildren<QDockWidget*>()) {
        if (dock->windowTitle() == "Log") {
            // Without a log view the dock shows a label in a scroll area.
            auto* scroll = qobject_cast<QScrollArea*>(dock->widget());
            gLogDock = describe(scroll != nullptr ? scroll->widget() : dock->widget());
        }
    }
}

class Watcher : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        if (watched->inherits("LicenseDialog"))
            onDialog(static_cast<QDialog*>(watched));
        else if (watched->inherits("ScoutarWidget"))
            onWindow(static_cast<QWidget*>(watched));
        return false;
    }

private:
    void onDialog(QDialog* dialog)
    {
        ++gDialogs;
        QWidget* window = findWindow();
        if (!window) {
            gSteps << "section";
            QTimer::singleShot(0, dialog, [dialog] { answer(dialog, gAnswer); });
            return;
        }
        // Shown by start-up: answered once the browser's first refresh has run in its loop (or,
        // should it not come, once the probe has given up on it).
        gSteps << "startup";
        QPointer<QDialog> shown(dialog);
        auto answerOnce = [shown] {
            if (shown && shown->isVisible())
                answer(shown, gAnswer);
        };
        connect(modelOf(window), &Scoutar::hardwareSelected, dialog, [=] {
            gRefreshInDialog = true;
            QTimer::singleShot(0, dialog, answerOnce);
        }, Qt::SingleShotConnection);
        QTimer::singleShot(refreshGuardMs(), dialog, [=] {
            if (shown && shown->isVisible() && !gRefreshInDialog) {
                gRanOut << "the first refresh while the terms dialog showed";
                answerOnce();
            }
        });
    }
    void onWindow(QWidget* window)
    {
        gWindow = true;
        Scoutar* model = modelOf(window);
        auto finish = [window] {
            if (std::exchange(gFinished, true))
                return;
            recordWindow(window);
            // RENOVO_PROBE_SIGNAL=N: the program is ended by signal N instead, as a shutdown,
            // Ctrl+C or a closed terminal ends it.
            if (const int signal = qEnvironmentVariableIntValue("RENOVO_PROBE_SIGNAL"); signal > 0)
                ::raise(signal);
            else
                QCoreApplication::exit(23);
        };
        if (gRefreshInDialog) {
            QTimer::singleShot(0, window, finish);
            return;
        }
        connect(model, &Scoutar::hardwareSelected, window, [=] { QTimer::singleShot(0, window, finish); },
                Qt::SingleShotConnection);
        QTimer::singleShot(refreshGuardMs(), window, [=] {
            if (!gFinished) {
                gRanOut << "the first refresh of the window";
                finish();
            }
        });
    }
};

// Runs inside the application's construction: before start-up reads its configuration.
void prepare()
{
    watchApplication(new Watcher);
    Addonry::getInstance()->setPluginPath({QDir(gPlugins)});
}

// Runs as the application goes, before its children: the log object is still there.
void collectMessages()
{
    for (iDiarex::DiarexIF* log : qApp->findChildren<iDiarex::DiarexIF*>())
        gMessages << log->property("messages").toStringList();
}

// The threads of this process that Qt's thread pools run ("Thread (pooled)").
int pooledThreads()
{
    int count = 0;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name == "Thread (pooled)";
    }
    return count;
}

// Qt's raster painter fills large areas on the workers of Qt's GUI thread pool. The application's
// end waits for them and deletes them, but each worker's own end, which releases what it keeps in
// thread-local storage, can come later still on a loaded machine: a leak check at the process's
// end then finds such a block without an owner, once in some thousand runs (tools/lsan.supp
// names the one seen first). So the probe ends only once those workers are gone. Nothing
// signals the end of a thread nobody joins, so their number is looked at until it is 0.
void awaitPooledThreadsGone()
{
    const auto deadline = tvtest::guardFromNow(std::chrono::seconds(30));
    while (pooledThreads() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s agree|decline|escape PLUGIN_FOLDER\n", argv[0]);
        return 2;
    }
    gAnswer = std::strcmp(argv[1], "agree") == 0     ? Answer::Agree
              : std::strcmp(argv[1], "decline") == 0 ? Answer::Decline
                                                     : Answer::Escape;
    gPlugins = QString::fromLocal8Bit(argv[2]);
    qAddPreRoutine(prepare);
    qAddPostRoutine(collectMessages);

    int programArgc = 1;
    const int exitCode = Renovo::run(programArgc, argv);

    printValue("dialogs", QString::number(gDialogs));
    printValue("steps", gSteps.join(','));
    printValue("refreshInDialog", QString::number(gRefreshInDialog));
    printValue("window", QString::number(gWindow));
    printValue("rows", QString::number(gRows));
    printValue("page", gPage);
    printValue("logDock", gLogDock);
    printValue("messages", gMessages.join(" ; "));
    printValue("copyright", License::getInstance()->getCopyright());
    printValue("aboutCopyright", About::getInstance()->getCopyright());
    printValue("version", License::getInstance()->getVersionText());
    printValue("termsHaveEuro", QString::number(License::getInstance()->getContent().contains(QChar(0x20AC))));
    printValue("exit", QString::number(exitCode));
    awaitPooledThreadsGone();
    for (const QString& awaited : std::as_const(gRanOut))
        std::fprintf(stderr, "renovo_startup_probe: %s did not come within %d s\n", qPrintable(awaited),
                     refreshGuardMs() / 1000);
    return gRanOut.isEmpty() ? 0 : 1;
}
