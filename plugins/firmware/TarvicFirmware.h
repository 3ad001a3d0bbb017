#pragma once

#include "interfaces/FirmwareIF.h"
#include "plugins/firmware/codec/ImageFacts.h"

class ImageList;

// The firmware container object: the images of one ".fwf" container or of raw image files, in
// an image table that any number of widgets show, with one image current. The card update plug-in
// holds one per card; the current image is the one it writes.
class TarvicFirmware : public iFirmware::FirmwareIF {
    Q_OBJECT

public:
    // The result of addImageFile for a file that cannot be opened.
    static constexpr int kFileNotOpened = 2014;

    explicit TarvicFirmware(QObject* parent = nullptr);
    ~TarvicFirmware() override;

    ImageList* imageList() const { return list_; }
    bool isEditEnabled() const { return editEnabled_; }

    void clear() override;
    void update() override;
    void setEditEnabled(bool enabled) override;
    int parseContainer(QByteArray container) override;
    QByteArray buildContainer() override;
    int setImage(int index, QByteArray* data, uint version, int deviceType, int flexRayCount, int canCount,
                 QString type) override;
    int removeImage(int index) override;
    QWidget* createImageWidget(QWidget* parent) override;
    int findImage(int deviceType, uint version, int flexRayCount, int canCount) override;
    QByteArray getImageData(int index) override;
    int getImageCanCount(int index) override;
    int getImageFlexRayCount(int index) override;
    uint getImageVersion(int index) override;
    int getImageDeviceId(int index) override;
    QString getImageCaption(int index) override;
    void selectImage(int row) override;
    QString getImageType(int index) override;
    QString getImageFileName(int index) override;
    int addRawImage(int index, QByteArray raw, QString fileName) override;
    int addImageFile(int index, QString path) override;

signals:
    void SIGSetWidgetIndex(int row, int column);
    void sigEditEnabled(bool editEnabled);

public slots:
    // Appends the raw image file.
    void addImage(QString path);

private:
    // The facts of the image at the index; all 0 and empty when there is none.
    ImageFacts factsOf(int index) const;

    ImageList* list_;
    bool editEnabled_ = false;
};
