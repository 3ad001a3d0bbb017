#pragma once

#include <QItemDelegate>

// The data column of the transmit table: edits length, payload and flags of a buffer in a small
// dialog of its bus, opened beside its cell. Closing the dialog or Return commits what it shows;
// Escape ends the edit without a change.
class ItemDelegatePayload : public QItemDelegate {
    Q_OBJECT
public:
    explicit ItemDelegatePayload(QObject* parent);
    ~ItemDelegatePayload() override;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    // The dialog is a window of its own, kept beside its cell over the table (EditorDataBase::placeBeside).
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

public slots:
    // Commits the closing dialog and ends its edit.
    void editorClosed();
};
