/*
 * Plays the packet filter in the trace's tests: accept() judges packets only from
 * monitoringStart() until monitoringStop() or the limit stops it, and each start takes the
 * accepted count back to zero.
 */
#include "plugins/ledgero/tests/FakeFilter.h"

#include <QDomElement>
#include <QWidget>

FakeFilter::FakeFilter(QObject* parent)
    : iSievex::SievexIF(parent)
{
}

FakeFilter::~FakeFilter() = default;

void FakeFilter::showDialog(QWidget* parent)
{
    ++dialogs;
    dialogParent = parent;
}

void FakeFilter::save(QDomNode& node)
{
    node.toElement().setAttribute(QStringLiteral("rules"), rules);
}

void FakeFilter::load(const QDomNode& node)
{
    rules = node.toElement().attribute(QStringLiteral("rules"));
    loads << rules;
}

bool FakeFilter::accept(TarvicPacket* packet)
{
    ++asked;
    if (!started)
        return false;
    if (script && !script(packet))
        return false;
    // With limit 2 the third packet is refused here; with pausesAccepting the second is accepted
    // below and already stops the filter. started falls before pause(true) goes out, so a slot
    // finds the filter stopped.
    if (limit >= 0 && accepted + 1 > limit) {
        started = false;
        emit pause(true);
        return false;
    }
    ++accepted;
    if (pausesAccepting && accepted == limit) {
        started = false;
        emit pause(true);
    }
    return true;
}

void FakeFilter::monitoringStart()
{
    started = true;
    accepted = 0;
    ++starts;
}

void FakeFilter::monitoringStop()
{
    started = false;
    ++stops;
}

iSievex::SievexIF* FakeFilterFactory::create(QObject* parent)
{
    ++made;
    last = new FakeFilter(parent);
    return last;
}
