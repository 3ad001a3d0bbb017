/*
 * Edits a CAN payload through a spin box for the length, a check box for the remote flag and a row
 * of byte fields. Setting the length shows that many fields, and both flag methods also enable or
 * disable them. The flag word last given is kept, so getFlags changes just bit 0 in it.
 */
#include "plugins/vantrixhw/transmit/EditorDataCan.h"

#include "interfaces/SpinBox64BitIF.h"
#include "ui_EditorDataCan.h"

#include <QHBoxLayout>

namespace {

constexpr int kBytes = 8;
constexpr int kRemote = 1 << 0;

} // namespace

EditorDataCan::EditorDataCan(QWidget* parent) : EditorDataBase(parent), ui(std::make_unique<Ui::EditorDataCanClass>())
{
    ui->setupUi(this);
    setUpButtons(ui->pushButton_Cancel, ui->pushButton_Ok);
    // clicked fires for the user's clicks and not for setChecked, which is why setFlags calls
    // disableData itself.
    connect(ui->checkBox_RemoteFlag, &QCheckBox::clicked, this, &EditorDataCan::disableData);

    auto* row = new QHBoxLayout(ui->frame_Data);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    fields = createDataFields(ui->frame_Data, kBytes, 2, 24);
    for (iNuvelGUIExtensions::SpinBox64BitIF* field : std::as_const(fields))
        row->addWidget(field);
    row->addStretch();

    connect(ui->spinBox, &QSpinBox::valueChanged, this, &EditorDataCan::onLengthChange);
}

EditorDataCan::~EditorDataCan() = default;

quint16 EditorDataCan::getLength()
{
    return static_cast<quint16>(ui->spinBox->value());
}

void EditorDataCan::setLength(quint16 length)
{
    ui->spinBox->setValue(length);
    // A changed value has already come back here through onLengthChange, but an unchanged one
    // emits no signal and would leave new fields hidden.
    showDataFields(fields, length);
}

QByteArray EditorDataCan::getData()
{
    if (fields.isEmpty())
        return {};
    QByteArray bytes(kBytes, '\0');
    for (int i = 0; i < kBytes; ++i)
        bytes[i] = static_cast<char>(fields[i]->value() & 0xFF);
    return bytes;
}

void EditorDataCan::setData(QByteArray data)
{
    // The quint8 cast keeps a byte of 0xFF at 255 where char is signed; bytes missing from data
    // become 0.
    for (int i = 0; i < fields.size(); ++i)
        fields[i]->setValue(i < data.size() ? static_cast<quint8>(data[i]) : 0);
}

int EditorDataCan::getFlags()
{
    const bool remote = ui->checkBox_RemoteFlag->isChecked();
    flags = remote ? (flags | kRemote) : (flags & ~kRemote);
    disableData(remote);
    return flags;
}

void EditorDataCan::setFlags(int value)
{
    flags = value;
    const bool remote = (value & kRemote) != 0;
    ui->checkBox_RemoteFlag->setChecked(remote);
    disableData(remote);
}

void EditorDataCan::onLengthChange(int value)
{
    setLength(static_cast<quint16>(value));
}

void EditorDataCan::disableData(bool enable)
{
    for (iNuvelGUIExtensions::SpinBox64BitIF* field : std::as_const(fields))
        field->setEnabled(!enable);
}
