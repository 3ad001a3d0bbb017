#pragma once

// The hand-over to the GUI thread is shared with the card API wrapper's firmware writer: it lives
// in interfaces/HandOver.h, which this plug-in's files include directly.
#include "interfaces/HandOver.h"
