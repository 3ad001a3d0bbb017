/*
 * Shows and edits a buffer's cycle in its cell. The same two model roles, one for enabled and one
 * for the interval, feed both the painted check box and the EditorTimer widget. On commit the
 * editor's values go back to those roles, and the next paint reads them from there.
 */
#include "plugins/vantrixhw/transmit/ItemDelegateTimer.h"

#include "plugins/vantrixhw/transmit/EditorTimer.h"
#include "plugins/vantrixhw/transmit/TransmitBufferList.h"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionButton>

ItemDelegateTimer::ItemDelegateTimer(QObject* parent) : QItemDelegate(parent) {}

ItemDelegateTimer::~ItemDelegateTimer() = default;

QWidget* ItemDelegateTimer::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    return new EditorTimer(parent);
}

void ItemDelegateTimer::setEditorData(QWidget* widget, const QModelIndex& index) const
{
    auto* editor = qobject_cast<EditorTimer*>(widget);
    if (editor == nullptr)
        return;
    editor->setChecked(index.data(TransmitBufferList::TimerEnabledRole).toBool());
    editor->setValue(static_cast<quint16>(index.data(TransmitBufferList::TimerValueRole).toInt()));
}

void ItemDelegateTimer::setModelData(QWidget* widget, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* editor = qobject_cast<EditorTimer*>(widget);
    if (editor == nullptr)
        return;
    // Two separate writes: the model takes the enabled state first, while it still holds the old
    // interval.
    model->setData(index, QVariant(editor->isChecked()), TransmitBufferList::TimerEnabledRole);
    model->setData(index, QVariant(int(editor->value())), TransmitBufferList::TimerValueRole);
}

void ItemDelegateTimer::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // A disabled cell stays blank, as nothing has been drawn yet.
    if (!(option.state & QStyle::State_Enabled))
        return;
    QStyleOptionButton box;
    box.rect = option.rect;
    box.state = option.state;
    // The style takes the tick from the state and the label from the text: an enabled timer of 100
    // is drawn as a ticked box reading 100.
    box.state |= index.data(TransmitBufferList::TimerEnabledRole).toBool() ? QStyle::State_On : QStyle::State_Off;
    box.text = QString("%1").arg(index.data(TransmitBufferList::TimerValueRole).toInt());
    QApplication::style()->drawControl(QStyle::CE_CheckBox, &box, painter, option.widget);
}
