/*
 * Passes its XML section through load and save by a KeptSection and hands out one page widget.
 */
#include "plugins/vantrixhw/TarvicTrigger.h"

#include <QDomNode>

TarvicTrigger::TarvicTrigger(QObject* parent) : QObject(parent) {}

TarvicTrigger::~TarvicTrigger() = default;

void TarvicTrigger::setCardInfo(const TarvicInfo&) {}

QWidget* TarvicTrigger::getConfigWidget(QWidget* parent)
{
    // The QPointer turns null once the parent deletes the page; the next call then creates
    // another.
    if (page_ == nullptr)
        page_ = new QWidget(parent);
    return page_;
}

void TarvicTrigger::save(QDomNode node)
{
    section_.save(node);
}

void TarvicTrigger::load(QDomNode node)
{
    section_.load(node);
}

void TarvicTrigger::monitoringPreStart(tvHandle) {}

void TarvicTrigger::monitoringPostStop() {}
