#pragma once

#include "interfaces/ItemDelegateComboBoxIF.h"

class QComboBox;

// Edits every cell with a frameless combo box whose choices come from the item's Qt::UserRole;
// choosing an entry commits it and closes the editor.
class ItemDelegateComboBox : public iNuvelGUIExtensions::ItemDelegateComboBoxIF {
    Q_OBJECT

public:
    explicit ItemDelegateComboBox(QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // Fills `box` with the item's choices and opens its list, the item's text current when a
    // choice matches it exactly. Also called on an open editor whenever its cell changes, so the
    // choices replace what the box holds.
    static void showChoices(QComboBox* box, const QModelIndex& index);

private slots:
    void commitAndCloseEditor();
};
