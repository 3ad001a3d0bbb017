#pragma once

#include "plugins/vantrixhw/transmit/EditorDataBase.h"

#include <memory>

namespace Ui {
class EditorDataCanClass;
}

// The payload dialog of a CAN buffer: length in bytes, the remote flag and eight hexadecimal byte
// fields. The fields come from the widget set; without it the dialog edits length and flags only.
class EditorDataCan : public EditorDataBase {
    Q_OBJECT
public:
    explicit EditorDataCan(QWidget* parent);
    ~EditorDataCan() override;

    quint16 getLength() override;
    void setLength(quint16 length) override;
    // Always the eight fields, whatever the length; empty without the widget set.
    QByteArray getData() override;
    void setData(QByteArray data) override;
    // Bit 0 from the remote flag; the other bits of the word last given pass through.
    int getFlags() override;
    void setFlags(int flags) override;

private slots:
    void onLengthChange(int value);
    // A remote frame carries no data.
    void disableData(bool enable);

private:
    std::unique_ptr<Ui::EditorDataCanClass> ui;
    DataFields fields;
    int flags = 0;
};
