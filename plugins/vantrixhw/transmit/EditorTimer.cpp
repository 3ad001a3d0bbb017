/*
 * Wraps a form's check box and spin box behind plain getters and setters, so the timer delegate
 * can load and read the editor without knowing the form.
 */
#include "plugins/vantrixhw/transmit/EditorTimer.h"

#include "ui_EditorTimer.h"

EditorTimer::EditorTimer(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::EditorTimerClass>())
{
    ui->setupUi(this);
}

EditorTimer::~EditorTimer() = default;

quint16 EditorTimer::value() const
{
    return static_cast<quint16>(ui->spinBox_TimerValue->value());
}

void EditorTimer::setValue(quint16 milliseconds)
{
    ui->spinBox_TimerValue->setValue(milliseconds);
}

bool EditorTimer::isChecked() const
{
    return ui->checkBox->isChecked();
}

void EditorTimer::setChecked(bool on)
{
    ui->checkBox->setChecked(on);
}
