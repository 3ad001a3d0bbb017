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

void DockWidget::open()
{
    const QScopedValueRollback opening(opening_, true);
    waitsToOpen_ = false;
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
    QDockWidget::setVisible(visible);
}

void DockWidget::rename(QString name)
{
    setWindowTitle(name);
    setObjectName(name);
}
