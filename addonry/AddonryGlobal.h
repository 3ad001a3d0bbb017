#pragma once

// Classes of libAddonry.so that programs and plug-ins use: exported with their virtual tables and
// meta-objects.
#define ADDONRY_EXPORT __attribute__((visibility("default")))
