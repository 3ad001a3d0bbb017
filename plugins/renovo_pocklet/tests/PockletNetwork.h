#pragma once

#include "sim/pocklet/PockletServer.h"

#include <QString>

#include <functional>
#include <memory>

// Where the network tests put their simulated devices: the plug-in always connects to port 1500,
// so each device needs an address of its own. In a private network namespace the test owns the
// whole loopback network; without one it takes loopback addresses derived from its process id,
// so that no other test's device answers in its place.
namespace pocklettest {

// True when the tests run in a private network namespace (set by the test program's main).
bool& namespaced();

// The address of the test's device number `n` (0, 1, 2, ...).
QString deviceAddress(int n);

// What the tests' devices answer unless a test says otherwise: interface 2.1.0.7, serial
// 3.123.456.789.0123, hardware 1.2.3.4, slots no Nubbit, FlexRay, LIN, RS 232 Iso, MAC
// 00-0a-ab-cd-ef-ff.
void knownValues(sim::pocklet::PockletState& state);

// A device at `address`, port 1500, answering with `values`, on its own thread; null (and a
// failure of the test) when it cannot run.
std::unique_ptr<sim::pocklet::PockletServer>
startDevice(const QString& address, const std::function<void(sim::pocklet::PockletState&)>& values = knownValues);

} // namespace pocklettest
