#pragma once

#include "apps/renovo/Scoutar.h"

#include <QMainWindow>
#include <QModelIndex>

#include <memory>

namespace Ui {
class ScoutarClass;
}

// The update program's main window: the device list with its refresh button on the left, the
// selected device's page in the centre, the log view at the bottom, and a menu with the plug-in
// manager and the About box. Only a click on a row selects a device; moving the current row by
// keyboard leaves the page.
class ScoutarWidget : public QMainWindow {
    Q_OBJECT

public:
    explicit ScoutarWidget(QWidget* parent = nullptr);
    ~ScoutarWidget() override;

    // Shows `model` in the list and binds the refresh button to it. Called once.
    void setModel(Scoutar* model);

signals:
    // Offered to the log view; the window itself reports only what the rule for loaded code
    // refused (ProgramStart::tellRefusals).
    void logMessage(QString source, QString message, int type = 1);

public slots:
    // Does nothing. It hides QWidget::update() for callers that hold a ScoutarWidget pointer:
    // repaint through a QWidget pointer.
    void update();
    // Shows the page of `hw`, or "no hardware selected" for null, and makes its row current.
    void hardwareSelected(BrowserHardwareIF* hw);

private slots:
    // Sets the column widths and binds row clicks; runs once, 100 ms after construction.
    bool init();
    void selectHardware(QModelIndex index);

private:
    std::unique_ptr<Ui::ScoutarClass> ui;
    Scoutar* model_ = nullptr;
};
