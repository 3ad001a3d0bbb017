#pragma once

#include "cardapi/core/Error.h"
#include "protocol/D2xx.h"
#include "protocol/UsbFraming.h"

#include <cstdint>

// Register access of a USB card over its configuration channel ("A"): one request and one reply
// per transfer, in the two address spaces that mirror the PCI cards' windows (1 card registers,
// 2 controller window). Free functions without state; the caller holds the card's lock so that
// the requests and replies of two accesses never interleave. Every function takes the channel's
// FTDI handle first (null: 104) and returns 0 or an error value: 101 null output of a field read;
// 102 bad space, kind, alignment, length or window; 103 no memory; 107 framing lost on the last
// of 5 tries; 99 a failed or missing FTDI call, or 5 tries without success.
//
// A controller is named by kind (0 FlexRay at index x 0x4000, 1 CAN at (index + 2) x 0x2000) and
// index in space 2; space 1 ignores both. Only the whole window bounds an access.
namespace tvb {

// Descriptors of the register tables the USB card and controller classes share.
struct tvUSBRegister {
    uint32_t space;
    uint32_t offset;
};
struct tvUSBField {
    uint32_t space;
    uint32_t offset;
    uint32_t mask;
    uint32_t reserved; // 0
};
// A field in the controller window (space 2).
struct tvUSBBar1Field {
    uint32_t mask;
    uint32_t offset;
};
static_assert(sizeof(tvUSBRegister) == 8 && sizeof(tvUSBField) == 16 && sizeof(tvUSBBar1Field) == 8);

using tv::ftd::Handle;

// Reads one word; the offset must be 4-aligned.
tvErrorValue tvUSBIoRead(Handle handle, uint32_t offset, uint32_t* value, uint32_t space, uint32_t kind,
                         uint32_t index);
// Writes one word (as a block of one word).
tvErrorValue tvUSBIoWrite(Handle handle, uint32_t offset, uint32_t value, uint32_t space, uint32_t kind,
                          uint32_t index);
// Reads length / 4 words; offset and length 4-aligned, length not 0. The buffer gets the words
// only when the whole transfer is done.
tvErrorValue tvUSBIoReadBlock(Handle handle, uint32_t offset, void* buffer, uint32_t length, uint32_t space,
                              uint32_t kind, uint32_t index);
// Writes length / 4 whole words.
tvErrorValue tvUSBIoWriteBlock(Handle handle, uint32_t offset, const void* data, uint32_t length, uint32_t space,
                               uint32_t kind, uint32_t index);
// One word in space 1 (offsets up to 0xFFC), one word in space 2 (addresses up to 0xFFFC).
tvErrorValue tvUSBIoWriteDwordBar0(Handle handle, uint32_t offset, uint32_t value);
tvErrorValue tvUSBIoWriteDwordBar1(Handle handle, uint32_t offset, uint32_t value, uint32_t kind, uint32_t index);

tvErrorValue tvUSBIoReadReg(Handle handle, const tvUSBRegister& reg, uint32_t* value, uint32_t kind, uint32_t index);
tvErrorValue tvUSBIoWriteReg(Handle handle, const tvUSBRegister& reg, uint32_t value, uint32_t kind, uint32_t index);
// The field's value, shifted down.
tvErrorValue tvUSBIoReadField(Handle handle, const tvUSBField& field, uint32_t* value, uint32_t kind, uint32_t index);
tvErrorValue tvUSBIoReadBar1Field(Handle handle, const tvUSBBar1Field& field, uint32_t* value, uint32_t kind,
                                  uint32_t index);
// The field's value shifted into place, every other bit 0, written without reading first.
tvErrorValue tvUSBIoWriteField(Handle handle, const tvUSBField& field, uint32_t value, uint32_t kind, uint32_t index);
// Read, replace the field, write back.
tvErrorValue tvUSBIoModifyField(Handle handle, const tvUSBField& field, uint32_t value, uint32_t kind, uint32_t index);
tvErrorValue tvUSBIoModifyBar1Field(Handle handle, const tvUSBBar1Field& field, uint32_t value, uint32_t kind,
                                    uint32_t index);

// The two steps of a transfer. A request's words are those of a write request (their count must
// equal the header's and not be 0) or the argument of an argument request.
tvErrorValue tvUSBSendRequest(Handle handle, uint32_t command, const tv::usb::TransferHeader& header,
                              const uint32_t* words, uint32_t count);
// Reads the reply to `expected` and hands back its header (status bit 2 set when the reply stopped
// coming before it was complete), the words of a read reply (buffer of header.words words) or the
// result of an argument reply.
tvErrorValue tvUSBReceiveReply(Handle handle, uint32_t expected, tv::usb::TransferHeader& header, uint32_t* buffer,
                               uint32_t words, uint32_t* result);

} // namespace tvb
