#include "apps/vantrix/DockWidget.h"

#include <QScopedValueRollback>

#include <utility>

namespace {

quint64 gDocksMade = 0;

} // namespace

DockWidget::DockWidget(const QString& title, QWidget* parent)
    : QDockWidget(title, parent)
    , order_(++gDocksMade)
{
}

void DockWidget::setOpener(Opener opener)
{
    opener_ = std::move(opener);
}

void DockWidget::setContent(QWidget* widget)
{
    // The widget moves from the main window, its parent, into the dock. The main window's layout
    // never held it, and would look for it through every item it has (each dock, each look-up of
    // an item walking from the first), were it told of the child it loses.
    const bool toldBefore = widget && !widget->testAttribute(Qt::WA_NoChildEventsForParent);
    if (widget)
        widget->setAttribute(Qt::WA_NoChildEventsForParent);
    setWidget(widget);
    if (widget)
        widget->setAttribute(Qt::WA_NoChildEventsForParent, !toldBefore);
}

void DockWidget::setContentMaker(ContentMaker make, std::shared_ptr<QSize> kindSize)
{
    make_ = std::move(make);
    kindSize_ = std::move(kindSize);
}

void DockWidget::makeContent()
{
    if (!make_)
        return;
    const ContentMaker make = std::exchange(make_, {});
    setContent(make());
    if (kindSize_)
        *kindSize_ = minimumSizeHint();
}

QSize DockWidget::neededSize() const
{
    if (make_ && kindSize_ && kindSize_->isValid())
        return *kindSize_;
    return minimumSizeHint();
}

void DockWidget::open()
{
    const QScopedValueRollback opening(opening_, true);
    waitsToOpen_ = false;
    makeContent();
    QDockWidget::setVisible(true);
}

void DockWidget::openFloating(const QRect& geometry)
{
    // Qt shows a dock it makes float: past the opener too.
    const QScopedValueRollback opening(opening_, true);
    waitsToOpen_ = false;
    setFloating(true);
    setGeometry(geometry);
    QDockWidget::setVisible(true);
}

void DockWidget::setVisible(bool visible)
{
    // Only a closed dock asks: one that is open, or was never closed in a window not yet shown,
    // is shown as Qt shows it.
    if (visible && isHidden() && opener_ && !opening_) {
        opener_(this);
        return;
    }
    waitsToOpen_ = false;
    if (visible)
        makeContent();
    QDockWidget::setVisible(visible);
}

void DockWidget::rename(QString name)
{
    setWindowTitle(name);
    setObjectName(name);
}
