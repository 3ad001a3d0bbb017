#pragma once

#include "plugins/vantrixhw/transmit/EditorDataBase.h"

#include <memory>

namespace Ui {
class EditorDataFrClass;
}

// The payload dialog of a FlexRay buffer: length in 16-bit words, the frame's flags and one
// hexadecimal field per word, ten to a row. The fields come from the widget set; without it the
// dialog edits length and flags only.
class EditorDataFr : public EditorDataBase {
    Q_OBJECT
public:
    explicit EditorDataFr(QWidget* parent);
    ~EditorDataFr() override;

    quint16 getLength() override;
    // Shows the first `length` fields and fits the dialog to them.
    void setLength(quint16 length) override;
    // 2 x length bytes, each word low byte first; zeros without the widget set.
    QByteArray getData() override;
    // Each complete word of `data` into its field; the fields beyond keep their values.
    void setData(QByteArray data) override;
    // The length of a static-segment frame is the cluster's, not edited here.
    void setStaticSegment(bool inStaticSegment) override;
    // Bit 0 Sync, bit 1 Startup, bit 2 PP, bit 3 Continuous.
    int getFlags() override;
    void setFlags(int flags) override;
    // Sync and Startup can be changed only for a static-segment frame, and not while measuring.
    void setMonitoring(bool running) override;

private slots:
    void onLengthChange(int value);
    // A startup frame is always a sync frame.
    void onSyncChanged(bool sync);

private:
    std::unique_ptr<Ui::EditorDataFrClass> ui;
    DataFields fields;
};
