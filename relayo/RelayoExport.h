#pragma once

// What libRelayo.so offers to programs that link it: the stream classes, the TFTP client and the
// COM_ functions. Everything else stays hidden.
#define RELAYO_EXPORT __attribute__((visibility("default")))
