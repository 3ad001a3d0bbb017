#pragma once

#include "apps/renovo/Scoutar.h"
#include "testsupport/TestTime.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <functional>

namespace renovotest {

#ifdef TV_RENOVO_FIXTURES
// The folder the fixture plug-ins are built into.
inline QString fixtureDirectory()
{
    return QStringLiteral(TV_RENOVO_FIXTURES);
}

// Copies the fixtures `fileNames` into `directory`; false when one could not be copied.
inline bool copyFixtures(const QStringList& fileNames, const QString& directory)
{
    QDir().mkpath(directory);
    for (const QString& name : fileNames) {
        if (!QFile::copy(fixtureDirectory() + "/" + name, directory + "/" + name))
            return false;
    }
    return true;
}
#endif

// The browser model behind the hardware list of the update program's main window.
inline Scoutar* modelOf(QWidget* window)
{
    auto* view = window->findChild<QTreeView*>("treeView");
    return view ? qobject_cast<Scoutar*>(view->model()) : nullptr;
}

// A probe's watcher of the application's events, made inside the application's construction
// (qAddPreRoutine); the application owns it.
inline void watchApplication(QObject* watcher)
{
    watcher->setParent(qApp);
    qApp->installEventFilter(watcher);
}

// One line of what a probe saw, "key=value"; line ends inside a value are written as \r and \n,
// so every value stays on its line.
inline void printValue(const char* key, QString value)
{
    value.replace('\r', "\\r").replace('\n', "\\n");
    std::printf("%s=%s\n", key, value.toUtf8().constData());
}

// What a probe program printed, one "key=value" a line, and whether it ended on its own with 0.
struct ProbeRun {
    QMap<QString, QString> values;
    QString errors;
    bool finished = false;
};

// Runs the probe `program` with `arguments`, without a display and with the configuration folder
// `configHome` (XDG_CONFIG_HOME), and waits for its end: a probe that hangs is ended by the test
// program's own limit first, which shows where the test waits; the errors of one that did not end
// say so.
inline ProbeRun runProbe(const QString& program, const QStringList& arguments, const QString& configHome)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", configHome);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProbeRun result;
    const int guardMs = tvtest::guardMs(std::chrono::minutes(10));
    const bool ended = process.waitForFinished(guardMs);
    result.finished = ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ended && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    result.errors = QString::fromLocal8Bit(process.readAllStandardError());
    if (process.error() == QProcess::FailedToStart)
        result.errors.prepend(program + " did not start: " + process.errorString() + "\n");
    else if (!ended)
        result.errors.prepend(QStringLiteral("%1 did not end within %2 s: ended\n").arg(program).arg(guardMs / 1000));
    else if (!result.finished)
        result.errors.prepend(QStringLiteral("%1 ended with %2 %3\n")
                                  .arg(program, process.exitStatus() == QProcess::NormalExit ? "exit code" : "signal")
                                  .arg(process.exitCode()));
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            result.values.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return result;
}

// How the user leaves the terms dialog.
enum class Answer { Agree, Decline, Escape, Close };

inline void answer(QDialog* dialog, Answer answer)
{
    switch (answer) {
    case Answer::Agree: dialog->findChild<QPushButton*>("pushButton_Accept")->click(); break;
    case Answer::Decline: dialog->findChild<QPushButton*>("pushButton_Reject")->click(); break;
    case Answer::Escape: QTest::keyClick(dialog, Qt::Key_Escape); break;
    case Answer::Close: dialog->close(); break;
    }
}

// Answers every terms dialog that shows while it lives, from the dialog's own event loop once it
// runs, and counts them. `inspect` sees each dialog first, as it is shown.
class TermsAnswerer : public QObject {
public:
    explicit TermsAnswerer(Answer answer, std::function<void(QDialog*)> inspect = {})
        : answer_(answer)
        , inspect_(std::move(inspect))
    {
        qApp->installEventFilter(this);
    }
    ~TermsAnswerer() override
    {
        if (qApp != nullptr)
            qApp->removeEventFilter(this);
    }

    int shown() const { return shown_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->inherits("LicenseDialog")) {
            auto* dialog = static_cast<QDialog*>(watched);
            ++shown_;
            if (inspect_)
                inspect_(dialog);
            QTimer::singleShot(0, dialog, [dialog, answer = answer_] { renovotest::answer(dialog, answer); });
        }
        return false;
    }

private:
    Answer answer_;
    std::function<void(QDialog*)> inspect_;
    int shown_ = 0;
};

} // namespace renovotest
