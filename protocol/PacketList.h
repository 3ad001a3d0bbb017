#ifndef TV_PROTOCOL_PACKET_LIST_H
#define TV_PROTOCOL_PACKET_LIST_H

/* The packet list the card API library hands to its callers: the packet types and the records of
   the native layout. Shared by the library's public C header, the driver and the simulated cards,
   so it is valid C11 as well as C++ and depends on nothing but the standard C headers. The other
   layouts and the card words the records are made from are in CardWordFormat.h. */

#include <stddef.h>
#include <stdint.h>

#include "protocol/CCompat.h"

/* Packet types, 32 bits wide. */
TV_ENUM32(tvPacketType){
    tvPacketTypeInfo = 1,
    tvPacketTypeFlexRay = 2,
    tvPacketTypeError = 3,
    tvPacketTypeStatus = 4,
    tvPacketTypeTriggerLegacy = 5, /* made only by the PCI card driver from a trigger record */
    tvPacketTypeTxAcknowledge = 6,
    tvPacketTypeNMVector = 7,
    tvPacketTypeNotification = 8,
    tvPacketTypeTrigger = 9,
    tvPacketTypeCAN = 10,
    tvPacketTypeCANError = 11
};

#if UINTPTR_MAX > 0xFFFFFFFFu
#define TV_CARDWORD_LAYOUT64 1
#else
#define TV_CARDWORD_LAYOUT64 0
#endif

typedef struct tvPacket tvPacket;
typedef struct tvInfoPacket tvInfoPacket;
typedef struct tvFlexRayFrame tvFlexRayFrame;
typedef struct tvErrorPacket tvErrorPacket;
typedef struct tvStatusPacket tvStatusPacket;
typedef struct tvTxAcknowledgePacket tvTxAcknowledgePacket;
typedef struct tvNMVectorPacket tvNMVectorPacket;
typedef struct tvNotificationPacket tvNotificationPacket;
typedef struct tvTriggerPacket tvTriggerPacket;
typedef struct tvCANPacket tvCANPacket;
typedef struct tvCANErrorPacket tvCANErrorPacket;

// ---------------------------------------------------------------------------------------------
// The packet list as this library build hands it out (64-bit layout in a 64-bit build).
// The list is one heap block: the first node is at the block's start, each node is followed by
// its payload record, a frame's data follows its record, and the next node follows that.
// ---------------------------------------------------------------------------------------------

struct tvPacket {
    tvPacketType type;
#if TV_CARDWORD_LAYOUT64
    uint32_t padding;
#endif
    void* payload;  // always right behind the node
    tvPacket* next; // null in the last node
};

struct tvInfoPacket {
    uint32_t cycleCounter;
    uint32_t timeStamp;        // microseconds
    uint32_t clockCorrections; // tv::cardword::InfoClock
    uint32_t counters;         // tv::cardword::InfoCounters
    uint32_t controllerIndex;
#if TV_CARDWORD_LAYOUT64
    uint32_t padding;
#endif
};

struct tvFlexRayFrame {
    uint32_t header;     // tv::cardword::FrameHeader
    uint32_t headerCrc;  // bits 0-10
    uint8_t* data;       // payload length x 16-bit words as received; null when the length is 0
    uint32_t channel;    // tv::cardword::Channel
    uint32_t slotStatus; // tv::cardword::SlotStatus
    uint32_t timeStamp;
    uint32_t controllerIndex;
};

struct tvErrorPacket {
    uint32_t errorType; // the card's code
    uint32_t timeStamp;
    uint32_t cycle;
    uint32_t details[2]; // card words
    uint32_t controllerIndex;
    uint32_t detail; // card word
#if TV_CARDWORD_LAYOUT64
    uint32_t padding;
#endif
};

struct tvStatusPacket {
    uint32_t statusType; // the card's code
    uint32_t timeStamp;
    uint32_t cycle;
    uint32_t detail; // card word
    uint32_t controllerIndex;
    uint32_t details[2]; // card words
#if TV_CARDWORD_LAYOUT64
    uint32_t padding;
#endif
};

struct tvTxAcknowledgePacket {
    uint32_t bufferId; // the user's buffer id of the message buffer that sent the frame
    uint32_t timeStamp;
    uint32_t cycle;
    uint32_t header;    // tv::cardword::TxAckHeader
    uint32_t headerCrc; // bits 0-10
#if TV_CARDWORD_LAYOUT64
    uint32_t padding;
#endif
    uint8_t* data; // null when the payload length is 0
    uint32_t channel;
    uint32_t controllerIndex; // on USB cards: tv::cardword::TxAckBufferKind
};

struct tvNMVectorPacket {
    uint32_t timeStamp;
    uint32_t cycle;
    uint32_t vectorLength; // bytes, at most 12
    uint8_t vector[12]; /* tv::cardword::MaxNMVectorBytes */
    uint32_t controllerIndex;
    uint32_t cardWord;
};

struct tvNotificationPacket {
    uint32_t timeStamp;
    uint32_t cycleCount;
    uint32_t cardWord;
#if TV_CARDWORD_LAYOUT64
    uint32_t padding;
#endif
};

struct tvTriggerPacket {
    uint32_t condition; // trigger condition flags
    uint32_t timeStamp;
    uint32_t counter;
    uint32_t cardWord;
    uint64_t value; // software and timer triggers
    uint32_t edge;  // line-in trigger
    uint32_t line;
    uint32_t cardWords[4];
};

struct tvCANPacket {
    uint32_t identifier; // tv::cardword::CANIdentifier
    uint32_t timeStamp;
    uint32_t flags; // tv::cardword::CANFlags
    uint32_t cardWord;
    uint32_t controllerIndex;
    uint8_t data[8];
#if TV_CARDWORD_LAYOUT64
    uint32_t padding;
#endif
};

struct tvCANErrorPacket {
    uint32_t errorType;       // tv::cardword::CANErrorType
    uint32_t controllerState; // tv::cardword::CANControllerState
    uint32_t timeStamp;
    uint32_t receiveErrorCounter;
    uint32_t transmitErrorCounter;
    uint32_t controllerIndex;
    uint32_t cardWords[2];
};

#if TV_CARDWORD_LAYOUT64
TV_STATIC_ASSERT(sizeof(tvPacket) == 24);
TV_STATIC_ASSERT(offsetof(tvPacket, payload) == 8 && offsetof(tvPacket, next) == 16);
TV_STATIC_ASSERT(sizeof(tvInfoPacket) == 24);
TV_STATIC_ASSERT(sizeof(tvFlexRayFrame) == 32);
TV_STATIC_ASSERT(offsetof(tvFlexRayFrame, data) == 8 && offsetof(tvFlexRayFrame, channel) == 16);
TV_STATIC_ASSERT(offsetof(tvFlexRayFrame, slotStatus) == 20 && offsetof(tvFlexRayFrame, timeStamp) == 24);
TV_STATIC_ASSERT(offsetof(tvFlexRayFrame, controllerIndex) == 28);
TV_STATIC_ASSERT(sizeof(tvErrorPacket) == 32);
TV_STATIC_ASSERT(offsetof(tvErrorPacket, controllerIndex) == 20 && offsetof(tvErrorPacket, detail) == 24);
TV_STATIC_ASSERT(sizeof(tvStatusPacket) == 32);
TV_STATIC_ASSERT(offsetof(tvStatusPacket, controllerIndex) == 16 && offsetof(tvStatusPacket, details) == 20);
TV_STATIC_ASSERT(sizeof(tvTxAcknowledgePacket) == 40);
TV_STATIC_ASSERT(offsetof(tvTxAcknowledgePacket, header) == 12 && offsetof(tvTxAcknowledgePacket, headerCrc) == 16);
TV_STATIC_ASSERT(offsetof(tvTxAcknowledgePacket, data) == 24 && offsetof(tvTxAcknowledgePacket, channel) == 32);
TV_STATIC_ASSERT(offsetof(tvTxAcknowledgePacket, controllerIndex) == 36);
TV_STATIC_ASSERT(sizeof(tvNotificationPacket) == 16);
TV_STATIC_ASSERT(sizeof(tvCANPacket) == 32);
TV_STATIC_ASSERT(offsetof(tvCANPacket, data) == 20);
#endif
TV_STATIC_ASSERT(offsetof(tvInfoPacket, controllerIndex) == 16);
TV_STATIC_ASSERT(sizeof(tvNMVectorPacket) == 32);
TV_STATIC_ASSERT(offsetof(tvNMVectorPacket, vector) == 12 && offsetof(tvNMVectorPacket, controllerIndex) == 24);
TV_STATIC_ASSERT(sizeof(tvTriggerPacket) == 48);
TV_STATIC_ASSERT(offsetof(tvTriggerPacket, value) == 16 && offsetof(tvTriggerPacket, edge) == 24);
TV_STATIC_ASSERT(sizeof(tvCANErrorPacket) == 32);
TV_STATIC_ASSERT(offsetof(tvCANErrorPacket, timeStamp) == 8 && offsetof(tvCANErrorPacket, controllerIndex) == 20);
TV_STATIC_ASSERT(offsetof(tvCANPacket, controllerIndex) == 16);

#endif
