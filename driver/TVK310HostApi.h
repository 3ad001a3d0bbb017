#pragma once

// The C entry points of the driver host library (driver + kernel services + simulated PCI
// cards in one shared object). platform::Device loads the library at run time and resolves
// these by name, so that nothing in the platform layer links the driver.

#include <cstdint>

// File name of the host library, looked up beside the module that loads it.
#define TVK310_HOST_LIBRARY "libTVK310Host.so"

// Bumped whenever a signature below changes.
#define TVK310_HOST_ABI_VERSION 1u

extern "C" {

// Every function returns the caller-visible error value: 0 on success, else what a program
// reads as the last error after a failed device request (driver statuses pass unchanged).

typedef uint32_t (*TvkHostAbiVersionFn)(void);

// Opens a device by its user-mode name ("\\.\TARVICK31_ERAY_D0\1234") for the given process.
typedef uint32_t (*TvkHostOpenFn)(const char* name, uint32_t processId, void** handle);

// One device-control request; bytesReturned receives the reply length (0 on failure).
typedef uint32_t (*TvkHostControlFn)(void* handle, uint32_t code, const void* in, uint32_t inLength, void* out,
                                     uint32_t outLength, uint32_t* bytesReturned);

// Closes a handle from TvkHostOpenFn; waits for requests of that handle still in flight.
typedef void (*TvkHostCloseFn)(void* handle);

// Test and admin side: drives the Plug and Play and power life of the simulated card in driver
// slot `cardSlot` as the system would. Actions: "surprise-remove", "query-remove",
// "cancel-remove", "remove", "query-stop", "cancel-stop", "stop", "start", and for every card
// "sleep" and "wake". Returns the error value of the outcome (0 success, 2 no such card or action).
typedef uint32_t (*TvkHostSimulateFn)(uint32_t cardSlot, const char* action);

} // extern "C"
