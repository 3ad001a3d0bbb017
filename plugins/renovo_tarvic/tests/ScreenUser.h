#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <algorithm>

// Plays the user at the screen: answers every message box (Yes, else Ok; No to a question that
// begins with `noTo`; Yes to the abort question when the write is to be cancelled), watches the
// firmware progress dialog and presses its Ok once enabled (unless `holdOk`), or its Cancel at once.
// Clicks are queued, so no box opens inside its tick.
class User : public QObject {
public:
    explicit User(bool cancelWrites) : cancelWrites_(cancelWrites)
    {
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start(5);
    }

    QStringList boxes;       // "title | text", in the order shown
    QList<int> progress;     // every new value of the dialog's bar
    int ticksWithDialog = 0; // timer ticks while a progress dialog was open
    QWidget* dialogParent = nullptr;
    bool dialogModal = false;
    QString noTo;
    // While set, the progress dialog stays open when its Ok is enabled.
    bool holdOk = false;

private:
    void tick()
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible())
                continue;
            if (auto* box = qobject_cast<QMessageBox*>(window)) {
                // Boxes live on the stack of the call that shows them: the next one may take the
                // address of the last, so an answered box is known by a guard that its end clears.
                if (std::any_of(answered_.cbegin(), answered_.cend(),
                                [box](const QPointer<QMessageBox>& seen) { return seen == box; }))
                    continue;
                answered_.append(box);
                boxes.append(box->windowTitle() + " | " + box->text());
                const bool no = !noTo.isEmpty() && box->text().startsWith(noTo);
                QAbstractButton* button = box->button(no ? QMessageBox::No : QMessageBox::Yes);
                if (button == nullptr)
                    button = box->button(QMessageBox::Ok);
                QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
                return;
            }
        }
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible() || window->objectName() != "FirmwaredialogClass")
                continue;
            ++ticksWithDialog;
            dialogParent = window->parentWidget();
            dialogModal = window->isModal();
            const int value = window->findChild<QProgressBar*>("progressBar")->value();
            if (progress.isEmpty() || progress.last() != value)
                progress.append(value);
            auto* ok = window->findChild<QPushButton*>("pushButton_OK");
            auto* cancel = window->findChild<QPushButton*>("pushButton_cancel");
            QPushButton* press = cancelWrites_ && cancel->isEnabled() ? cancel
                               : ok->isEnabled() && !holdOk      ? ok
                                                                 : nullptr;
            if (press != nullptr && press != pressed_) {
                pressed_ = press;
                QMetaObject::invokeMethod(press, &QAbstractButton::click, Qt::QueuedConnection);
            }
        }
    }

    bool cancelWrites_;
    QTimer timer_;
    QList<QPointer<QMessageBox>> answered_;
    QPushButton* pressed_ = nullptr;
};
