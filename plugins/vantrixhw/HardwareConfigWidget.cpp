#include "plugins/vantrixhw/HardwareConfigWidget.h"

HardwareConfigWidget::HardwareConfigWidget(QWidget* transmitView, QWidget* parent) : QFrame(parent)
{
    if (transmitView != nullptr)
        transmitView->setParent(this);
}

HardwareConfigWidget::~HardwareConfigWidget() = default;

void HardwareConfigWidget::setControllerList(CommunicationControllerList*) {}

void HardwareConfigWidget::setTriggerPage(QWidget* page)
{
    if (page != nullptr)
        page->setParent(this);
}

void HardwareConfigWidget::setHardwareInfo(QString) {}

void HardwareConfigWidget::update() {}
