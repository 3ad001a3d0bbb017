#pragma once

#include <QFrame>
#include <QString>

#include <memory>

class CommunicationControllerList;
class QTabWidget;
class WidgetConfigurationGeneral;

// Everything the user configures for one card, on tabs: "General" (the card's information and
// controller table), "FlexRay" and "CAN" (a page per controller, "FR-1", "CAN-1", ...), "Transmit"
// (the transmit view) and "Trigger" (the trigger page). Shown in the dock of its hardware object.
class HardwareConfigWidget : public QFrame {
    Q_OBJECT
public:
    // The transmit view becomes the "Transmit" tab, and a child of this widget.
    HardwareConfigWidget(QWidget* transmitView, QWidget* parent);
    ~HardwareConfigWidget() override;

    // Shows the list in the general page's table and follows its updated() with the controller
    // pages. The list is not owned.
    void setControllerList(CommunicationControllerList* list);
    // Puts the trigger page into the "Trigger" tab.
    void setTriggerPage(QWidget* page);

    QTabWidget* tabs() const;
    WidgetConfigurationGeneral* general() const;
    QTabWidget* flexRayTabs() const;
    QTabWidget* canTabs() const;
    int flexRayTabIndex() const;
    int canTabIndex() const;

public slots:
    void setHardwareInfo(QString info);
    // Hides QWidget::update() for the connections made by signature; the work is rebuildPages().
    void update();

private:
    // Adds a page for each controller that has none yet, in index order, and enables the pages
    // and tabs of the controllers the card has. Pages are never removed.
    void rebuildPages();

    struct Private;
    std::unique_ptr<Private> d;
};
