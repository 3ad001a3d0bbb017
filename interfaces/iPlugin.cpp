#include "interfaces/iPlugin.h"

// Out of line, so the class's virtual table and type information live in this library only.
iPlugin::~iPlugin() = default;
