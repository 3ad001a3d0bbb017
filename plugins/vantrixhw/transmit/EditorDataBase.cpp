/*
 * Builds the hexadecimal fields for the payload dialogs, sizes and places the window, and
 * announces its closing by one signal. Return in a field and the OK button both lead to close,
 * whose event emits editorClosed so that the owner reads the values. The screen rectangles are
 * kept, so showDataFields can resize the dialog and place it again by itself.
 */
#include "plugins/vantrixhw/transmit/EditorDataBase.h"

#include "interfaces/NuvelGUIExtensionsFactoryIF.h"
#include "interfaces/SpinBox64BitIF.h"
#include "plugins/vantrixhw/PluginFactory.h"

#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>
#include <utility>

EditorDataBase::EditorDataBase(QWidget* parent) : QDialog(parent) {}

EditorDataBase::~EditorDataBase() = default;

void EditorDataBase::setStaticSegment(bool inStaticSegment)
{
    staticSegment_ = inStaticSegment;
    // Called with the unchanged value because it is virtual: a subclass override then applies its
    // enabling rules to the segment stored just above.
    setMonitoring(monitoring_);
}

void EditorDataBase::setMonitoring(bool running)
{
    monitoring_ = running;
}

void EditorDataBase::closeEvent(QCloseEvent* event)
{
    // Emitted before the base class handles the event, so a directly connected owner reads the
    // fields while the dialog is still open.
    emit editorClosed();
    QDialog::closeEvent(event);
}

bool EditorDataBase::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // After the field has taken its value: the close commits what the fields show.
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
    return QDialog::eventFilter(watched, event);
}

void EditorDataBase::placeBeside(const QRect& cell, const QRect& table, const QRect& window)
{
    cell_ = cell;
    table_ = table;
    window_ = window;
    place();
}

void EditorDataBase::place()
{
    // The rectangle is invalid until placeBeside has been called; a resize before that moves
    // nothing.
    if (!cell_.isValid())
        return;
    // A window's position is that of its frame.
    const QSize size = frameGeometry().size();
    // Along one axis: the span the dialog stays within, and where it goes in it.
    const auto within = [](int size, int tableStart, int tableLength, int windowStart, int windowLength) {
        return size <= tableLength ? std::pair(tableStart, tableLength) : std::pair(windowStart, windowLength);
    };
    const auto clamp = [](int at, int size, std::pair<int, int> span) {
        // The outer max wins when the dialog is longer than the span, so its left or top edge
        // stays at the start.
        return std::max(span.first, std::min(at, span.first + span.second - size));
    };
    const auto across = within(size.width(), table_.left(), table_.width(), window_.left(), window_.width());
    const auto down = within(size.height(), table_.top(), table_.height(), window_.top(), window_.height());
    int y = cell_.bottom() + 1;
    // Example: table top 100 and height 400, cell from 450 to 469, dialog 150 high. Below it would
    // end at 620, past 500, so it goes to 450 - 150 = 300. Without room above either, y stays and
    // clamp pulls it into the span.
    if (y + size.height() > down.first + down.second && cell_.top() - size.height() >= down.first)
        y = cell_.top() - size.height();
    move(clamp(cell_.left(), size.width(), across), clamp(y, size.height(), down));
}

void EditorDataBase::setUpButtons(QPushButton* cancel, QPushButton* ok)
{
    cancel->setIcon(QIcon(":/icon_state/Critical.png"));
    cancel->hide();
    ok->setIcon(QIcon(":/icon_state/OK.png"));
    // Connected to close so that OK passes through closeEvent, which emits editorClosed.
    connect(ok, &QPushButton::clicked, this, &QWidget::close);
}

EditorDataBase::DataFields EditorDataBase::createDataFields(QWidget* parent, int count, int digits, int width)
{
    DataFields fields;
    if (gGuiExtensionsFactory == nullptr)
        return fields;
    // Two digits give 255, four give 65535. digits must stay below 16, as shifting by 64 bits is
    // undefined.
    const quint64 maximum = (quint64(1) << (4 * digits)) - 1;
    for (int i = 0; i < count; ++i) {
        iNuvelGUIExtensions::SpinBox64BitIF* field = gGuiExtensionsFactory->createSpinBox64Bit(parent);
        field->setMaximum(maximum);
        field->setFieldWidth(digits);
        field->setDisplayType(16);
        field->setFixedWidth(std::max(width, FieldWidth(field, digits)));
        field->installEventFilter(this);
        field->hide();
        fields.append(field);
    }
    return fields;
}

int EditorDataBase::FieldWidth(const QLineEdit* field, int digits)
{
    const QFontMetrics metrics = field->fontMetrics();
    int digit = 0;
    for (QChar c : QStringLiteral("0123456789ABCDEF"))
        digit = std::max(digit, metrics.horizontalAdvance(c));
    QStyleOptionFrame option;
    option.initFrom(field);
    option.lineWidth =
        field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
    const QMargins margins = field->textMargins();
    // A line edit keeps 2 px on either side of its text and 1 px for the cursor.
    const QSize text(digits * digit + margins.left() + margins.right() + 2 * 2 + 1, metrics.height());
    return field->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, field).width();
}

void EditorDataBase::showDataFields(const DataFields& fields, int count)
{
    for (int i = 0; i < fields.size(); ++i)
        fields[i]->setVisible(i < count);
    updateGeometry();
    resize(sizeHint());
    // Last, since it reads the new size: a dialog that grew may no longer fit below its cell.
    place();
}
