#pragma once

// The section interface lives with the other interfaces, which the plug-in interfaces derive from.
#include "interfaces/iSerialize.h"
