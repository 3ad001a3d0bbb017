/*
 * Implements a delegate whose editor is a combo box that opens as soon as it is filled. The view
 * creates the box, has setEditorData load choices and current text from the model, and gets the
 * picked text back through setModelData. The box's activated signal drives the commit; it fires
 * for the user's choice and not for changes made in code, so refilling the box commits nothing.
 */
#include "plugins/guiext/ItemDelegateComboBox.h"

#include "interfaces/MultiItemDelegateIF.h"

#include <QComboBox>

ItemDelegateComboBox::ItemDelegateComboBox(QObject* parent) : ItemDelegateComboBoxIF(parent) {}

QWidget* ItemDelegateComboBox::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* box = new QComboBox(parent);
    box->setFrame(false);
    connect(box, &QComboBox::activated, this, &ItemDelegateComboBox::commitAndCloseEditor);
    return box;
}

void ItemDelegateComboBox::showChoices(QComboBox* box, const QModelIndex& index)
{
    const QString text = index.data(Qt::EditRole).toString();
    box->clear();
    box->addItems(index.data(iNuvelGUIExtensions::ChoicesRole).toStringList());
    // findText gives -1 when no choice matches, which leaves no entry current instead of
    // preselecting a wrong one.
    box->setCurrentIndex(box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
    box->showPopup();
}

void ItemDelegateComboBox::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (auto* box = qobject_cast<QComboBox*>(editor))
        showChoices(box, index);
}

void ItemDelegateComboBox::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    if (auto* box = qobject_cast<QComboBox*>(editor))
        model->setData(index, box->currentText(), Qt::EditRole);
}

void ItemDelegateComboBox::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                const QModelIndex&) const
{
    editor->setGeometry(option.rect);
}

void ItemDelegateComboBox::commitAndCloseEditor()
{
    auto* editor = qobject_cast<QWidget*>(sender());
    // Commit comes first, because the view must still have the editor when it reads the value from
    // it.
    emit commitData(editor);
    emit closeEditor(editor);
}
