/*
 * Implements a delegate that chooses an editor for each cell from the kind stored in the model.
 * Creation, filling, reading back and placing each look the kind up again from the index, so the
 * four must agree on it, and kinds not handled here go to QStyledItemDelegate. With immediate
 * commit on, a change in the editor is sent to the model while the editor stays open. The model's
 * answer may refill that same editor, which is why spin boxes are filled with their signals
 * blocked.
 */
#include "plugins/guiext/MultiItemDelegate.h"
#include "plugins/guiext/GuiExtLogging.h"
#include "plugins/guiext/ItemDelegateComboBox.h"
#include "plugins/guiext/SpinBox64Bit.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QSpinBox>

using namespace iNuvelGUIExtensions;

namespace {

// A cell without this role yields an invalid QVariant, which toInt turns into 0.
int editorKind(const QModelIndex& index)
{
    return index.data(EditorKindRole).toInt();
}

// The cell's optional bounds, then its value, read with `convert`; with the spin box's signals
// blocked, so that nothing of it is committed back.
template <typename SpinBox, typename Convert>
void applyBoundsAndValue(SpinBox* spin, const QModelIndex& index, Convert convert)
{
    const QSignalBlocker blocker(spin);
    // Bounds go before the value, since a spin box clamps to its present range. A QSpinBox starts
    // at 0 to 99, so a value of 500 with a maximum of 1000 would end up as 99 if it were set
    // first. A missing bound leaves the one the box already has.
    if (const QVariant min = index.data(MinimumRole); min.isValid())
        spin->setMinimum(convert(min));
    if (const QVariant max = index.data(MaximumRole); max.isValid())
        spin->setMaximum(convert(max));
    spin->setValue(convert(index.data(Qt::DisplayRole)));
}

// Has to list the same kinds as the switches in this class; a kind added there but not here would
// get the standard geometry.
bool isOwnKind(int kind)
{
    return kind == ComboBoxEditor || kind == SpinBoxEditor || kind == SpinBox64BitEditor;
}

} // namespace

struct MultiItemDelegate::Private {
    // Read when an editor is created, so switching it does not affect editors that are already
    // open.
    bool immediateCommit = false;
};

MultiItemDelegate::MultiItemDelegate(QObject* parent) : MultiItemDelegateIF(parent), d(std::make_unique<Private>()) {}

MultiItemDelegate::~MultiItemDelegate() = default;

void MultiItemDelegate::setImmediateCommit(bool on)
{
    d->immediateCommit = on;
}

void MultiItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
}

QWidget* MultiItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const
{
    switch (editorKind(index)) {
    case ComboBoxEditor: {
        auto* box = new QComboBox(parent);
        // activated reports the user's choices alone, so filling the box through showChoices does
        // not trigger a commit.
        if (d->immediateCommit)
            connect(box, &QComboBox::activated, this, &MultiItemDelegate::commitEditor);
        return box;
    }
    case SpinBoxEditor: {
        auto* spin = new QSpinBox(parent);
        // valueChanged also fires for changes made in code, unlike the combo box's activated, so
        // this connection relies on the blocker in applyBoundsAndValue.
        if (d->immediateCommit)
            connect(spin, &QSpinBox::valueChanged, this, &MultiItemDelegate::commitEditor);
        return spin;
    }
    case SpinBox64BitEditor: {
        auto* spin = new SpinBox64Bit(parent);
        // The number base is set once, at creation; setEditorData does not read it again for an
        // open editor.
        spin->setDisplayType(index.data(NumberBaseRole).toInt());
        if (d->immediateCommit)
            connect(spin, qOverload<quint64>(&SpinBox64BitIF::valueChanged), this, &MultiItemDelegate::commitEditor);
        return spin;
    }
    default:
        qCDebug(lcGuiExt, "creating editor default");
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
}

void MultiItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    switch (editorKind(index)) {
    case ComboBoxEditor:
        // The kind comes from the model and could have changed since the editor was made, so the
        // cast checks the real type and a mismatch does nothing.
        if (auto* box = qobject_cast<QComboBox*>(editor))
            ItemDelegateComboBox::showChoices(box, index);
        return;
    case SpinBoxEditor:
        // setMinimum and setMaximum may clamp the value and announce it.
        if (auto* spin = qobject_cast<QSpinBox*>(editor))
            applyBoundsAndValue(spin, index, [](const QVariant& v) { return v.toInt(); });
        return;
    case SpinBox64BitEditor:
        // setMinimum also sets the value to the minimum and announces it.
        if (auto* spin = qobject_cast<SpinBox64Bit*>(editor))
            applyBoundsAndValue(spin, index, [](const QVariant& v) { return v.toULongLong(); });
        return;
    default:
        QStyledItemDelegate::setEditorData(editor, index);
    }
}

void MultiItemDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    switch (editorKind(index)) {
    case ComboBoxEditor:
        if (auto* box = qobject_cast<QComboBox*>(editor))
            model->setData(index, box->currentText(), Qt::EditRole);
        return;
    case SpinBoxEditor:
        if (auto* spin = qobject_cast<QSpinBox*>(editor))
            model->setData(index, spin->value(), Qt::EditRole);
        return;
    case SpinBox64BitEditor:
        // Stored explicitly as quint64, so values above the range of int or of a signed 64-bit
        // number reach the model whole.
        if (auto* spin = qobject_cast<SpinBox64Bit*>(editor))
            model->setData(index, QVariant::fromValue<quint64>(spin->value()), Qt::EditRole);
        return;
    default:
        QStyledItemDelegate::setModelData(editor, model, index);
    }
}

void MultiItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const
{
    // The three own editors fill the whole cell; the standard editor keeps the placement Qt
    // computes for it.
    if (isOwnKind(editorKind(index)))
        editor->setGeometry(option.rect);
    else
        QStyledItemDelegate::updateEditorGeometry(editor, option, index);
}

void MultiItemDelegate::commitAndCloseEditor()
{
    if (auto* editor = qobject_cast<QWidget*>(sender())) {
        emit commitData(editor);
        emit closeEditor(editor);
    }
}

// Several editors may share this slot, so sender() tells which one changed. The editor is not
// closed, and the user can go on changing the value.
void MultiItemDelegate::commitEditor()
{
    if (auto* editor = qobject_cast<QWidget*>(sender()))
        emit commitData(editor);
}
