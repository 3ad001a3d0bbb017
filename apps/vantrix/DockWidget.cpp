#include "apps/vantrix/DockWidget.h"

DockWidget::DockWidget(const QString& title, QWidget* parent)
    : QDockWidget(title, parent)
{
}

void DockWidget::rename(QString name)
{
    setWindowTitle(name);
    setObjectName(name);
}
