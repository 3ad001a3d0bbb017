#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

// One QApplication for the whole test program, without a display; `prepare` runs once it is
// made. Shared by the test programs of the Qt libraries.
class QtTestApplication : public ::testing::Environment {
public:
    explicit QtTestApplication(std::function<void()> prepare = {})
        : prepare_(std::move(prepare))
    {
    }
    void SetUp() override
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0); // also when started by hand
        app_ = std::make_unique<QApplication>(argc_, argv_);
        if (prepare_)
            prepare_();
    }
    void TearDown() override { app_.reset(); }

private:
    std::function<void()> prepare_;
    int argc_ = 1;
    char name_[16] = "tarvic_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// The child of `parent` with the object name `name`, of type T; a test failure naming it when
// there is none.
template <typename T>
T* namedChild(const QObject& parent, const char* name)
{
    T* found = parent.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Runs `action`, which opens a modal dialog; a zero-time timer hands the dialog to `inspect` and
// closes it. False when no modal dialog showed.
inline bool withModal(const std::function<void()>& action, const std::function<void(QDialog*)>& inspect)
{
    bool shown = false;
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            shown = true;
            inspect(dialog);
            dialog->close();
        }
    });
    action();
    QApplication::processEvents();
    return shown;
}
