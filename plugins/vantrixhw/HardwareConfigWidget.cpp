/*
 * Builds a fixed set of tabs in the constructor and fills the FlexRay and CAN tabs later from a
 * controller list. setControllerList stores the list and ties its updated() signal to update(),
 * which runs rebuildPages; until then both bus tabs stay empty and disabled. A rebuild adds
 * missing pages and sets the enabled state of those already there, so it can be run repeatedly as
 * controllers change or measurements start and end.
 */
#include "plugins/vantrixhw/HardwareConfigWidget.h"

#include "plugins/vantrixhw/controllers/CommunicationControllerBase.h"
#include "plugins/vantrixhw/controllers/CommunicationControllerList.h"
#include "plugins/vantrixhw/VantrixHwLogging.h"
#include "plugins/vantrixhw/WidgetConfigurationGeneral.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
// Bus types as the controller list takes them in countAvailable and findController.
constexpr int kFlexRay = 0;
constexpr int kCan = 1;
} // namespace

struct HardwareConfigWidget::Private {
    QTabWidget* tabs = nullptr;
    WidgetConfigurationGeneral* general = nullptr;
    QTabWidget* flexRayTabs = nullptr;
    QTabWidget* canTabs = nullptr;
    // Positions that addTab returned (FlexRay 1, CAN 2), kept for enabling and disabling those
    // tabs; -1 until the constructor has added them.
    int flexRayTabIndex = -1;
    int canTabIndex = -1;
    QWidget* triggerPage = nullptr;
    // Turns null when the list is destroyed, and rebuildPages then returns without touching the
    // pages.
    QPointer<CommunicationControllerList> controllers;
};

HardwareConfigWidget::HardwareConfigWidget(QWidget* transmitView, QWidget* parent)
    : QFrame(parent), d(std::make_unique<Private>())
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    d->tabs = new QTabWidget(this);
    d->tabs->setObjectName("tabs");
    layout->addWidget(d->tabs);

    d->general = new WidgetConfigurationGeneral(this);
    d->general->setObjectName("general");
    d->flexRayTabs = new QTabWidget(this);
    d->flexRayTabs->setObjectName("flexRayTabs");
    d->canTabs = new QTabWidget(this);
    d->canTabs->setObjectName("canTabs");
    d->triggerPage = new QWidget(this);
    d->triggerPage->setObjectName("triggerPage");
    auto* triggerLayout = new QVBoxLayout(d->triggerPage);
    triggerLayout->setSpacing(0);
    triggerLayout->setContentsMargins(0, 0, 0, 0);

    d->tabs->addTab(d->general, "General");
    d->flexRayTabIndex = d->tabs->addTab(d->flexRayTabs, "FlexRay");
    d->tabs->setTabEnabled(d->flexRayTabIndex, false);
    d->canTabIndex = d->tabs->addTab(d->canTabs, "CAN");
    d->tabs->setTabEnabled(d->canTabIndex, false);
    // Without a view from the transmit list the tab still stands, empty.
    d->tabs->addTab(transmitView != nullptr ? transmitView : new QWidget(this), "Transmit");
    d->tabs->addTab(d->triggerPage, "Trigger");
}

// Defined where Private is complete, which its unique_ptr needs to delete it. The widgets it
// points to are freed by their Qt parents.
HardwareConfigWidget::~HardwareConfigWidget() = default;

void HardwareConfigWidget::setControllerList(CommunicationControllerList* list)
{
    d->general->setControllerList(list);
    // The string-based lookup finds this class's update() before QWidget's slot of the same name,
    // so the signal rebuilds pages instead of merely repainting.
    if (list != nullptr && !connect(list, SIGNAL(updated()), this, SLOT(update()), Qt::UniqueConnection))
        qCWarning(lcVantrixHw) << "the configuration widget does not follow its controller list";
    d->controllers = list;
}

void HardwareConfigWidget::setTriggerPage(QWidget* page)
{
    // Adding to the layout makes the page a child of the trigger tab; null leaves the tab as it
    // is.
    if (page != nullptr)
        d->triggerPage->layout()->addWidget(page);
}

void HardwareConfigWidget::setHardwareInfo(QString info)
{
    d->general->setInfo(info);
}

void HardwareConfigWidget::update()
{
    rebuildPages();
}

void HardwareConfigWidget::rebuildPages()
{
    if (d->controllers == nullptr)
        return;
    CommunicationControllerList& list = *d->controllers;
    // Pages beyond the controllers the card has stay, greyed, and keep their place for a card
    // that has them again. Page i is that of controller i. A controller keeps its page disabled
    // while it measures: a setting taken then would reach the running controller.
    const auto addPages = [&](QTabWidget* pages, int busType, const char* title, int tabIndex) {
        // The page count doubles as the index of the next controller without a page. With 1 page
        // and 3 controllers, nothing is greyed and controllers 1 and 2 get pages titled 2 and 3;
        // with 3 pages and 2 available controllers, page 2 is greyed.
        int n = pages->count();
        for (int i = list.countAvailable(busType); i < n; ++i)
            pages->widget(i)->setEnabled(false);
        while (CommunicationControllerBase* controller = list.findController(busType, n)) {
            QWidget* page = controller->createWidget(this);
            pages->addTab(page, QString(title).arg(n + 1));
            if (controller->isMeasuring())
                page->setEnabled(false);
            ++n;
            d->tabs->setTabEnabled(tabIndex, true);
        }
    };
    const auto enablePages = [&](QTabWidget* pages, int busType) {
        // The smaller count keeps widget(i) within the existing pages. This pass also re-enables
        // pages greyed earlier, once their controller is back or no longer measuring.
        const int available = std::min(list.countAvailable(busType), pages->count());
        for (int i = 0; i < available; ++i) {
            CommunicationControllerBase* controller = list.findController(busType, i);
            pages->widget(i)->setEnabled(controller == nullptr || !controller->isMeasuring());
        }
    };

    addPages(d->flexRayTabs, kFlexRay, "FR-%1", d->flexRayTabIndex);
    enablePages(d->flexRayTabs, kFlexRay);
    // With no controller available the whole tab is greyed, though its pages remain.
    d->tabs->setTabEnabled(d->flexRayTabIndex, list.countAvailable(kFlexRay) != 0);
    d->tabs->setTabEnabled(d->canTabIndex, list.countAvailable(kCan) != 0);
    addPages(d->canTabs, kCan, "CAN-%1", d->canTabIndex);
    enablePages(d->canTabs, kCan);
}

QTabWidget* HardwareConfigWidget::tabs() const
{
    return d->tabs;
}

WidgetConfigurationGeneral* HardwareConfigWidget::general() const
{
    return d->general;
}

QTabWidget* HardwareConfigWidget::flexRayTabs() const
{
    return d->flexRayTabs;
}

QTabWidget* HardwareConfigWidget::canTabs() const
{
    return d->canTabs;
}

int HardwareConfigWidget::flexRayTabIndex() const
{
    return d->flexRayTabIndex;
}

int HardwareConfigWidget::canTabIndex() const
{
    return d->canTabIndex;
}
