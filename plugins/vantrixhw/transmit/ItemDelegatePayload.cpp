/*
 * Connects the payload dialogs with the model. createEditor picks the dialog by bus type and
 * setEditorData fills it from the model's roles. When the dialog closes, its signal reaches
 * editorClosed, which asks the view to commit; the view then calls setModelData to write the
 * values back.
 */
#include "plugins/vantrixhw/transmit/ItemDelegatePayload.h"

#include "plugins/vantrixhw/transmit/EditorDataCan.h"
#include "plugins/vantrixhw/transmit/EditorDataFr.h"
#include "plugins/vantrixhw/transmit/TransmitBufferList.h"

ItemDelegatePayload::ItemDelegatePayload(QObject* parent) : QItemDelegate(parent) {}

ItemDelegatePayload::~ItemDelegatePayload() = default;

QWidget* ItemDelegatePayload::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    EditorDataBase* editor = nullptr;
    // A role without a value converts to 0 and so opens the FlexRay dialog. Other bus types get a
    // plain widget, which the casts in the methods below turn into null, so nothing is loaded or
    // written.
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
    // The segment comes before the flags, because the FlexRay dialog's setFlags clears Sync and
    // Startup outside the static segment.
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

void ItemDelegatePayload::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) const
{
    auto* dialog = qobject_cast<EditorDataBase*>(editor);
    QWidget* viewport = editor->parentWidget();
    if (dialog == nullptr || viewport == nullptr) {
        QItemDelegate::updateEditorGeometry(editor, option, index);
        return;
    }
    // At the mouse pointer the dialog covered whatever lay there, another dock's tool bar
    // included: beside its cell it stays over the table, in the analyser's window.
    const QRect cell(viewport->mapToGlobal(option.rect.topLeft()), option.rect.size());
    const QRect table(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
    dialog->placeBeside(cell, table, viewport->window()->geometry());
}

void ItemDelegatePayload::editorClosed()
{
    // sender() is the dialog only when its signal triggers this slot; a direct call finds null and
    // does nothing.
    auto* editor = qobject_cast<QWidget*>(sender());
    if (editor == nullptr)
        return;
    // Commit before close, since the view gives up the editor on closeEditor and its values with
    // it.
    emit commitData(editor);
    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
}
