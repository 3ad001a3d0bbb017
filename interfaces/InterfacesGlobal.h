#pragma once

// Interface classes are compiled once, into libtvInterfaces.so, and every host and plug-in links
// that one copy: qobject_cast and member-pointer connects compare meta-objects and signal
// addresses, which must be the same in every shared object of the process.
#define TV_INTERFACES_EXPORT __attribute__((visibility("default")))
