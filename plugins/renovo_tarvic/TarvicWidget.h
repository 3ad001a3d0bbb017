#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class FirmwareImageList;
class Hardware;
class QComboBox;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class TarvicWidgetClass;
}

// The page the update program shows for one card: what its card object knows of the card beside
// the logo, and three tabs: the firmware container and its images with the write button (and, on
// the cards with slots, the target slot and "Delete slot"), the card's flash slots with the
// activate button, and the user card id. The page keeps no card state: it reads the card object's
// information record, hands container files to it, and its buttons start the card object's slots.
//
// Only the PMC II (9) and USB (14) cards have slots; on them the page applies the driver and card
// API library gates (the card object's operations check again on their own).
//
// GUI thread only.
class TarvicWidget : public QWidget {
    Q_OBJECT

public:
    // Builds the form and the controls for the card type, connects the buttons to the card
    // object's slots and reads the card (update()). `hardware` is not owned and must outlive the
    // page's use of it.
    TarvicWidget(Hardware* hardware, QWidget* parent);
    ~TarvicWidget() override;

    // Puts the firmware container's image table into the firmware tab; null: nothing.
    void addImageWidget(QWidget* widget);
    // Shows the card's slot table in the image-list tab; clicks on a row mark it.
    void setSlotTableModel(FirmwareImageList* model);
    // The index of the target slot selection; -1 on cards without slots.
    int getTargetSlot() const;
    // The entry read as a hexadecimal 32-bit number; false (and 0) when it is none, false with
    // nothing written for a null pointer.
    bool getUserCardId(quint32* id) const;

signals:
    // A click on the write button.
    void writeFirmware();
    void logMessage(QString source, QString message, int type = 1);

public slots:
    // Asks for a container file (starting at the one last used) and loads it into the card object.
    void browseFirmware();
    void setFirmwarePath(QString path);
    // The write button follows `valid`, but stays off on a card with slots whose driver or card
    // API library cannot update it.
    void setFirmwareValid(bool valid);
    void setImageCount(int count);
    // Re-reads the card through its card object, reloads the container last used and shows the
    // card's values; on cards with slots applies the version gates of the image-list tab, delete
    // and activate. Hides QWidget::update: the page's update is a refresh of what it shows.
    void update();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    int cardType() const;
    bool hasSlots() const;
    // The driver and card API library majors an update on a card with slots needs.
    bool updateDriverMissing() const;
    void setImageListEnabled(bool enabled);

    std::unique_ptr<Ui::TarvicWidgetClass> ui_; // the form, made with the page
    Hardware* hardware_;
    QPushButton* writeButton_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QLineEdit* firmwarePath_ = nullptr;
    QHBoxLayout* browseBox_ = nullptr;
    QComboBox* targetSlot_ = nullptr;
    QLabel* targetSlotLabel_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* activateButton_ = nullptr;
};
