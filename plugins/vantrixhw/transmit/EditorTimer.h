#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class EditorTimerClass;
}

// The inline editor of a transmit buffer's cycle: whether it sends cyclically, and the interval
// in milliseconds (10 to 65535).
class EditorTimer : public QWidget {
    Q_OBJECT
public:
    explicit EditorTimer(QWidget* parent);
    ~EditorTimer() override;

    quint16 value() const;
    // A value below the shortest interval shows as the shortest.
    void setValue(quint16 milliseconds);
    bool isChecked() const;
    void setChecked(bool on);

private:
    std::unique_ptr<Ui::EditorTimerClass> ui;
};
