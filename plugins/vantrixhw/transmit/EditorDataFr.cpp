/*
 * Edits a FlexRay payload as 16-bit words, with the frame's flags in check boxes. The segment and
 * monitoring state kept in the base class decide what is enabled, and the segment also decides
 * which flags setFlags shows. It must therefore be set before the flags. Unlike the CAN dialog,
 * this one keeps no flag word: getFlags builds it from the four boxes alone.
 */
#include "plugins/vantrixhw/transmit/EditorDataFr.h"

#include "interfaces/SpinBox64BitIF.h"
#include "ui_EditorDataFr.h"

#include <QGridLayout>

#include <algorithm>

namespace {

constexpr int kWords = 127;
constexpr int kFieldsPerRow = 10;

constexpr int kSync = 1 << 0;
constexpr int kStartup = 1 << 1;
constexpr int kPreamble = 1 << 2;
constexpr int kContinuous = 1 << 3;

} // namespace

EditorDataFr::EditorDataFr(QWidget* parent) : EditorDataBase(parent), ui(std::make_unique<Ui::EditorDataFrClass>())
{
    ui->setupUi(this);
    setUpButtons(ui->pushButton_Cancel, ui->pushButton_Ok);
    connect(ui->checkBox_Sync, &QCheckBox::clicked, this, &EditorDataFr::onSyncChanged);

    auto* grid = new QGridLayout(ui->frame_Data);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(1);
    fields = createDataFields(ui->frame_Data, kWords, 4, 38);
    // Counting from 0, field 23 lands in row 2, column 3.
    for (int i = 0; i < fields.size(); ++i)
        grid->addWidget(fields[i], i / kFieldsPerRow, i % kFieldsPerRow);

    connect(ui->spinBox, &QSpinBox::valueChanged, this, &EditorDataFr::onLengthChange);
    // The fields are still hidden here, so the size covers the other controls only.
    resize(sizeHint());
}

EditorDataFr::~EditorDataFr() = default;

quint16 EditorDataFr::getLength()
{
    return static_cast<quint16>(ui->spinBox->value());
}

void EditorDataFr::setLength(quint16 length)
{
    // A new value re-enters this method once through onLengthChange; the second setValue changes
    // nothing, so the recursion ends there.
    ui->spinBox->setValue(length);
    showDataFields(fields, length);
}

QByteArray EditorDataFr::getData()
{
    // Capped at the number of fields, so a larger length still gives at most 254 bytes.
    const int words = std::min<int>(getLength(), kWords);
    QByteArray bytes(2 * words, '\0');
    for (int i = 0; i < words && i < fields.size(); ++i) {
        const quint64 word = fields[i]->value();
        // A word of 0x1234 is stored as 0x34, then 0x12; setData joins the pair in the same order.
        bytes[2 * i] = static_cast<char>(word & 0xFF);
        bytes[2 * i + 1] = static_cast<char>((word >> 8) & 0xFF);
    }
    return bytes;
}

void EditorDataFr::setData(QByteArray data)
{
    // The division drops an odd last byte: five bytes fill two fields.
    const qsizetype words = std::min<qsizetype>(data.size() / 2, fields.size());
    for (qsizetype i = 0; i < words; ++i) {
        const quint64 low = static_cast<quint8>(data[2 * i]);
        const quint64 high = static_cast<quint8>(data[2 * i + 1]);
        fields[i]->setValue(low | (high << 8));
    }
}

void EditorDataFr::setStaticSegment(bool inStaticSegment)
{
    // The base call ends in the setMonitoring override below, which updates Sync and Startup for
    // the new segment.
    EditorDataBase::setStaticSegment(inStaticSegment);
    ui->spinBox->setEnabled(!inStaticSegment);
}

void EditorDataFr::setMonitoring(bool running)
{
    EditorDataBase::setMonitoring(running);
    const bool editable = !isMonitoring() && inStaticSegment();
    ui->checkBox_Sync->setEnabled(editable);
    ui->checkBox_Startup->setEnabled(editable);
}

int EditorDataFr::getFlags()
{
    int flags = 0;
    if (ui->checkBox_Sync->isChecked())
        flags |= kSync;
    if (ui->checkBox_Startup->isChecked())
        flags |= kStartup;
    if (ui->checkBox_PP->isChecked())
        flags |= kPreamble;
    if (ui->checkBox_Continous->isChecked())
        flags |= kContinuous;
    return flags;
}

void EditorDataFr::setFlags(int flags)
{
    const bool sync = (flags & kSync) != 0;
    // Outside the static segment both boxes are cleared whatever the bits say, so getFlags then
    // returns without them. Inside it, Startup also needs Sync: 3 ticks both, 2 ticks neither.
    ui->checkBox_Sync->setChecked(sync && inStaticSegment());
    ui->checkBox_Startup->setChecked(sync && (flags & kStartup) != 0 && inStaticSegment());
    ui->checkBox_Startup->setEnabled(sync);
    ui->checkBox_PP->setChecked((flags & kPreamble) != 0);
    ui->checkBox_Continous->setChecked((flags & kContinuous) != 0);
}

void EditorDataFr::onLengthChange(int value)
{
    setLength(static_cast<quint16>(value));
}

void EditorDataFr::onSyncChanged(bool sync)
{
    ui->checkBox_Startup->setEnabled(sync);
    // Unticking Sync takes Startup with it, so flags of 3 become 0 and not 2.
    if (!sync)
        ui->checkBox_Startup->setChecked(false);
}
