/*
 * Draws a push button over the cell with the application's style, in place of the item's own text
 * and background, and moves no data between editor and model.
 */
#include "plugins/vantrixhw/transmit/ItemDelegateButton.h"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionButton>

ItemDelegateButton::ItemDelegateButton(QObject* parent) : QItemDelegate(parent) {}

ItemDelegateButton::~ItemDelegateButton() = default;

void ItemDelegateButton::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex&) const
{
    if (!(option.state & QStyle::State_Enabled))
        return;
    QStyleOptionButton button;
    button.rect = option.rect;
    button.state = option.state;
    button.text = "TX";
    QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
}

// Empty on purpose, as the base class would copy the model's value into the editor.
void ItemDelegateButton::setEditorData(QWidget*, const QModelIndex&) const {}

void ItemDelegateButton::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {}
