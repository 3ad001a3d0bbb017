#pragma once

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>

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
    ~TermsAnswerer() override { qApp->removeEventFilter(this); }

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
