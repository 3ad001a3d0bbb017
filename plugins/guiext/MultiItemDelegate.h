#pragma once

#include "interfaces/MultiItemDelegateIF.h"

#include <memory>

// Picks each cell's editor by its EditorKindRole: a combo box, an integer spin box or a
// SpinBox64Bit, with choices, bounds, number base and value from the item's roles; other kinds get
// the standard editor.
class MultiItemDelegate : public iNuvelGUIExtensions::MultiItemDelegateIF {
    Q_OBJECT

public:
    explicit MultiItemDelegate(QObject* parent = nullptr);
    ~MultiItemDelegate() override;

    void setImmediateCommit(bool on) override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The view calls this again on an open editor whenever its cell changes: bounds and value are
    // applied with the editor's signals blocked, so that only the user's edits are committed.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private slots:
    void commitAndCloseEditor();
    void commitEditor();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
