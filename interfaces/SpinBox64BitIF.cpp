#include "interfaces/SpinBox64BitIF.h"

// Out of line, so the class's virtual table and type information live in this library only.
iNuvelGUIExtensions::SpinBox64BitIF::~SpinBox64BitIF() = default;
