// Runs the update program as its main does, with the card plug-ins of PLUGIN_FOLDER, and plays a
// user who starts a firmware write or a slot deletion on the simulated PMC II card and is then
// ended by a signal, as a logout, a shutdown, Ctrl+C or a closed terminal end a program:
//
//   renovo_quit_probe PLUGIN_FOLDER CONTAINER update|delete SLOT SIGNAL question|idle|erase|write|shutdown [MS]
//
// The container is dropped on the card's page, SLOT chosen as the target and the page's button
// pressed. WHEN "question": SIGNAL comes while the first question shows, which nobody answers;
// "idle": the first question is answered No, and SIGNAL comes once the program is idle again.
// "erase" and "write": every question is answered Yes, and SIGNAL comes as the progress dialog
// shows (the slot's erase) or once the write's progress has moved; a second ending signal (SIGHUP,
// or SIGTERM after a SIGHUP) follows it a little later. "shutdown": every question is answered
// Yes, and MS milliseconds (default 5000) after the progress dialog shows SIGNAL goes to the program
// and to the driver-host daemon that serves it at once, as a shutdown or a logout signals every
// process. Nobody presses the dialog's Ok.
//
// Prints "key=value" lines: exit (what the program returned), first (the first question's text),
// after (the questions and notices shown after the signal, joined by " ; "), messages (the log
// view's rows as "source | text", joined by " ; "), progressShown (1 when the progress dialog
// showed: nobody presses its Ok, so a program that ended closed it by itself), endedMs (from the
// signal to the program's end), daemon (the daemon signalled with it, "shutdown" only), timedOut (1
// when the user's script did not get through: the program was ended after a guard of eight minutes,
// TV_TEST_TIME_SCALE times, instead).
#include "apps/renovo/Renovo.h"
#include "apps/renovo/tests/RenovoTestSupport.h"
#include "addonry/Addonry.h"
#include "devicehost/DaemonSocket.h"
#include "interfaces/BrowserHardwareIF.h"
#include "interfaces/DiarexIF.h"
#include "testsupport/TestTime.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace renovotest;

namespace {

constexpr int kPmcII = 9;

struct Script {
    QString plugins;
    QString container;
    QString button;
    int slot = 0;
    int signal = 0;
    QString when;
    int delayMs = 5000;
};
Script gScript;

QString gFirst;
QStringList gAfter;
QStringList gMessages;
bool gSignalled = false;
bool gProgressSeen = false;
bool gTimedOut = false;
QElapsedTimer gSinceSignal;
pid_t gDaemon = 0;

QWidget* findWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("ScoutarWidget") && widget->isVisible())
            return widget;
    return nullptr;
}

QWidget* progressDialog()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->objectName() == "FirmwaredialogClass")
            return window;
    return nullptr;
}

// The ending signal of the script, then a second one a little later: it must not cut short what
// the first let finish.
void endBySignal()
{
    gSignalled = true;
    gSinceSignal.start();
    ::raise(gScript.signal);
    QTimer::singleShot(300, qApp, [] { ::raise(gScript.signal == SIGHUP ? SIGTERM : SIGHUP); });
}

// A shutdown's signal: the program and its driver-host daemon at once.
void shutDown()
{
    gSignalled = true;
    gSinceSignal.start();
    if (gDaemon > 0)
        ::kill(gDaemon, gScript.signal);
    ::raise(gScript.signal);
}

class User : public QObject {
public:
    User()
    {
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start(10);
        // A round takes up to half a minute alone (a slot's erase and write); one that does not get
        // through ends with what it saw, before the test's own wait for the program (runProbe) runs out.
        QTimer::singleShot(tvtest::guardMs(std::chrono::minutes(8)), this, [] {
            gTimedOut = true;
            QCoreApplication::exit(3);
        });
    }

private:
    void tick()
    {
        QWidget* window = findWindow();
        if (window == nullptr)
            return;
        if (page_ == nullptr) {
            openPage(window);
            return;
        }
        if (!pressed_) {
            pressed_ = true;
            dropContainer();
            page_->findChild<QComboBox*>("QComboBox_TargetSlot")->setCurrentIndex(gScript.slot - 1);
            for (QPushButton* button : page_->findChildren<QPushButton*>())
                if (button->text() == gScript.button)
                    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
            return;
        }
        for (QWidget* shown : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(shown);
            if (box == nullptr || !box->isVisible() || seen_.contains(box))
                continue;
            seen_.append(box);
            if (gSignalled) {
                gAfter << box->text();
                continue; // nobody is at the screen any more
            }
            if (gScript.when == "question") {
                gFirst = box->text();
                endBySignal();
                return;
            }
            if (gScript.when == "idle") {
                gFirst = box->text();
                QMetaObject::invokeMethod(box->button(QMessageBox::No), &QAbstractButton::click, Qt::QueuedConnection);
                QTimer::singleShot(500, qApp, endBySignal);
                return;
            }
            QMetaObject::invokeMethod(box->button(QMessageBox::Yes), &QAbstractButton::click, Qt::QueuedConnection);
            return;
        }
        QWidget* dialog = progressDialog();
        if (dialog == nullptr)
            return;
        gProgressSeen = true;
        if (gSignalled)
            return;
        if (gScript.when == "shutdown") {
            if (!shutdownTimed_) {
                shutdownTimed_ = true;
                gDaemon = devicehost::daemon::servingDaemon();
                QTimer::singleShot(gScript.delayMs, qApp, shutDown);
            }
            return;
        }
        const bool writing = dialog->findChild<QTextEdit*>()->toPlainText().startsWith("Step 2")
                          && dialog->findChild<QProgressBar*>("progressBar")->value() > 0;
        if (gScript.when == "erase" || (gScript.when == "write" && writing))
            endBySignal();
    }

    void openPage(QWidget* window)
    {
        Scoutar* browser = modelOf(window);
        for (int row = 0; browser != nullptr && row < browser->rowCount(); ++row) {
            if (browser->hardwareAt(row)->getDeviceType() != kPmcII)
                continue;
            browser->selectRow(row);
            QWidget* centre = static_cast<QMainWindow*>(window)->centralWidget();
            if (centre != nullptr && centre->inherits("TarvicWidget"))
                page_ = centre;
            return;
        }
    }

    // As a drag from the file manager does.
    void dropContainer()
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(gScript.container)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page_, &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page_, &drop);
    }

    QTimer timer_;
    QPointer<QWidget> page_;
    bool pressed_ = false;
    bool shutdownTimed_ = false;
    QList<QPointer<QMessageBox>> seen_;
};

// Runs inside the application's construction, before start-up reads its configuration.
void prepare()
{
    Addonry::getInstance()->setPluginPath({QDir(gScript.plugins)});
    (new TermsAnswerer(Answer::Agree))->setParent(qApp);
    (new User)->setParent(qApp);
}

// Runs as the application goes, before its children: the log object is still there.
void collectMessages()
{
    for (iDiarex::DiarexIF* view : qApp->findChildren<iDiarex::DiarexIF*>()) {
        const QAbstractItemModel* log = view;
        for (int row = 0; row < log->rowCount(); ++row) {
            QStringList columns;
            for (int column = 1; column < log->columnCount(); ++column)
                columns << log->index(row, column).data().toString();
            gMessages << columns.join(" | ");
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 7) {
        std::fprintf(stderr,
                     "usage: %s PLUGIN_FOLDER CONTAINER update|delete SLOT SIGNAL "
                     "question|idle|erase|write|shutdown [MS]\n",
                     argv[0]);
        return 2;
    }
    gScript.plugins = QString::fromLocal8Bit(argv[1]);
    gScript.container = QString::fromLocal8Bit(argv[2]);
    gScript.button = std::string_view(argv[3]) == "delete" ? "Delete slot" : "Update slot";
    gScript.slot = std::atoi(argv[4]);
    gScript.signal = std::atoi(argv[5]);
    gScript.when = QString::fromLocal8Bit(argv[6]);
    if (argc > 7)
        gScript.delayMs = std::atoi(argv[7]);
    qAddPreRoutine(prepare);
    qAddPostRoutine(collectMessages);

    int programArgc = 1;
    const int exitCode = Renovo::run(programArgc, argv);

    printValue("exit", QString::number(exitCode));
    printValue("first", gFirst);
    printValue("after", gAfter.join(" ; "));
    printValue("messages", gMessages.join(" ; "));
    printValue("progressShown", QString::number(gProgressSeen));
    printValue("endedMs", QString::number(gSinceSignal.isValid() ? gSinceSignal.elapsed() : -1));
    printValue("daemon", QString::number(gDaemon));
    printValue("timedOut", QString::number(gTimedOut));
    return 0;
}
