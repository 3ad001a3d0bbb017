/*
 * Lays out three check boxes with the calculator's widget below them and keeps what is greyed in
 * step with two flags: whether the controller is enabled and whether termination is available. The
 * termination box needs both. The flags may arrive in either order, so each setter stores its own
 * and works out the box from the pair.
 */
#include "plugins/vantrixhw/controllers/WidgetConfigurationCan.h"

#include <QCheckBox>
#include <QGridLayout>

namespace {
// Shared by the constructor and setCalculatorWidget(), so that a replacement lands in the
// placeholder's cell.
constexpr int kCalculatorRow = 2;
} // namespace

WidgetConfigurationCan::WidgetConfigurationCan(QWidget* parent)
    : QWidget(parent),
      calculatorWidget_(new QWidget(this)),
      mainLayout_(new QGridLayout(this)),
      enableCheck_(new QCheckBox("enable/disableCC", this)),
      silentCheck_(new QCheckBox("silent mode", this)),
      terminationCheck_(new QCheckBox("bus termination", this))
{
    mainLayout_->setObjectName("mainLayout");
    mainLayout_->setContentsMargins(2, 2, 2, 2);
    mainLayout_->setSpacing(2);
    enableCheck_->setObjectName("enableCheck");
    silentCheck_->setObjectName("silentCheck");
    terminationCheck_->setObjectName("terminationCheck");
    mainLayout_->addWidget(enableCheck_, 0, 0);
    mainLayout_->addWidget(silentCheck_, 0, 1);
    mainLayout_->addWidget(terminationCheck_, 1, 1);
    mainLayout_->addWidget(calculatorWidget_, kCalculatorRow, 0, 1, 2);
    mainLayout_->setColumnStretch(0, 0);
    mainLayout_->setColumnStretch(1, 0);
    // The empty third column takes the spare width and keeps the boxes together on the left.
    mainLayout_->setColumnStretch(2, 1);

    // Clicks only: the controller sets the boxes back through the slots, which must not echo.
    connect(enableCheck_, &QCheckBox::clicked, this, &WidgetConfigurationCan::setCCEnabled);
    // Qt runs the slots in the order they were connected: the page is greyed first, and what the
    // controller sets back in answer to this signal has the last word.
    connect(enableCheck_, &QCheckBox::clicked, this, &WidgetConfigurationCan::enabledChanged);
    connect(terminationCheck_, &QCheckBox::clicked, this, &WidgetConfigurationCan::terminationEnabled);
    connect(silentCheck_, &QCheckBox::clicked, this, &WidgetConfigurationCan::signalSilentModeChanged);
}

WidgetConfigurationCan::~WidgetConfigurationCan() = default;

void WidgetConfigurationCan::setCalculatorWidget(QWidget* widget)
{
    // The widget already shown has to be turned away here, or the next step would delete it and
    // then add it again.
    if (widget == nullptr || widget == calculatorWidget_)
        return;
    // Deleting the old widget also takes it out of the layout; a pointer obtained earlier from
    // calculatorWidget() is invalid from here on.
    delete calculatorWidget_;
    calculatorWidget_ = widget;
    mainLayout_->addWidget(calculatorWidget_, kCalculatorRow, 0, 1, 2);
    // The newcomer may arrive after setCCEnabled() and takes over the current state.
    calculatorWidget_->setEnabled(enabled_);
}

QWidget* WidgetConfigurationCan::calculatorWidget() const
{
    return calculatorWidget_;
}

void WidgetConfigurationCan::setCCEnabled(bool enabled)
{
    enabled_ = enabled;
    calculatorWidget_->setEnabled(enabled);
    enableCheck_->setChecked(enabled);
    silentCheck_->setEnabled(enabled);
    terminationCheck_->setEnabled(enabled && terminationAvailable_);
}

void WidgetConfigurationCan::setTermination(bool enabled)
{
    terminationCheck_->setChecked(enabled);
}

void WidgetConfigurationCan::setTerminationAvailable(bool available)
{
    terminationAvailable_ = available;
    terminationCheck_->setEnabled(enabled_ && available);
}

void WidgetConfigurationCan::setSilentMode(bool enabled)
{
    silentCheck_->setChecked(enabled);
}
