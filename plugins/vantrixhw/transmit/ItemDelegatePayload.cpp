#include "plugins/vantrixhw/transmit/ItemDelegatePayload.h"

#include "plugins/vantrixhw/transmit/EditorDataCan.h"
#include "plugins/vantrixhw/transmit/EditorDataFr.h"
#include "plugins/vantrixhw/transmit/TransmitBufferList.h"

#include <QCursor>

ItemDelegatePayload::ItemDelegatePayload(QObject* parent) : QItemDelegate(parent) {}

ItemDelegatePayload::~ItemDelegatePayload() = default;

QWidget* ItemDelegatePayload::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    EditorDataBase* editor = nullptr;
    switch (index.data(TransmitBufferList::BusTypeRole).toInt()) {
    case 0:
        editor = new EditorDataFr(parent);
        break;
    case 1:
        editor = new EditorDataCan(parent);
        break;
    default:
        return new QWidget(parent);
    }
    connect(editor, &EditorDataBase::editorClosed, this, &ItemDelegatePayload::editorClosed);
    return editor;
}

void ItemDelegatePayload::setEditorData(QWidget* widget, const QModelIndex& index) const
{
    auto* editor = qobject_cast<EditorDataBase*>(widget);
    if (editor == nullptr)
        return;
    editor->setStaticSegment(index.data(TransmitBufferList::StaticSegmentRole).toBool());
    editor->setMonitoring(index.data(TransmitBufferList::MonitoringRole).toBool());
    editor->setLength(static_cast<quint16>(index.data(TransmitBufferList::LengthRole).toInt()));
    editor->setData(index.data(TransmitBufferList::PayloadRole).toByteArray());
    editor->setFlags(index.data(TransmitBufferList::FlagsRole).toInt());
}

void ItemDelegatePayload::setModelData(QWidget* widget, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* editor = qobject_cast<EditorDataBase*>(widget);
    if (editor == nullptr)
        return;
    // Length first: the payload that follows is read for the new length.
    model->setData(index, QVariant(int(editor->getLength())), TransmitBufferList::LengthRole);
    model->setData(index, QVariant(editor->getData()), TransmitBufferList::PayloadRole);
    model->setData(index, QVariant(static_cast<unsigned int>(editor->getFlags())), TransmitBufferList::FlagsRole);
}

void ItemDelegatePayload::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem&, const QModelIndex&) const
{
    editor->move(QCursor::pos());
}

void ItemDelegatePayload::editorClosed()
{
    auto* editor = qobject_cast<QWidget*>(sender());
    if (editor == nullptr)
        return;
    emit commitData(editor);
    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
}
