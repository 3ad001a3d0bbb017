#ifndef TV_EXAMPLES_SIMULATED_BUSES_H
#define TV_EXAMPLES_SIMULATED_BUSES_H

/* The settings under which a controller takes part in the buses of the built-in simulated cards,
   for the examples written in C. */

#include "cardapi/api/tvBase.h"

#include <string.h>

/* The FlexRay cluster the simulated buses run: 10 Mbit/s, a 5 ms cycle of 5000 macroticks, 60
   static slots of 50 macroticks carrying 8 words, then 100 minislots of 5 macroticks. */
static inline tvFRCcConfiguration ClusterConfiguration(void)
{
    tvFRCcConfiguration c;
    memset(&c, 0, sizeof c);
    c.BaudRate = tvFRBaudRate10M;
    c.gdActionPointOffset = 3;
    c.gdCASRxLowMax = 87;
    c.gdDynamicSlotIdlePhase = 1;
    c.gdMinislot = 5;
    c.gdMinislotActionPointOffset = 2;
    c.gdNIT = 20;
    c.gdStaticSlot = 50;
    c.gdTSSTransmitter = 9;
    c.gdWakeupSymbolRxIdle = 59;
    c.gdWakeupSymbolRxLow = 50;
    c.gdWakeupSymbolRxWindow = 301;
    c.gdWakeupSymbolTxIdle = 180;
    c.gdWakeupSymbolTxLow = 60;
    c.gColdStartAttempts = 8;
    c.gListenNoise = 2;
    c.gMacroPerCycle = 5000;
    c.gMaxWithoutClockCorrectionFatal = 2;
    c.gMaxWithoutClockCorrectionPassive = 2;
    c.gNumberOfMinislots = 100;
    c.gNumberOfStaticSlots = 60;
    c.gOffsetCorrectionStart = 4981;
    c.gPayloadLengthStatic = 8;
    c.gSyncNodeMax = 2;
    c.pdAcceptedStartupRange = 212;
    c.pdListenTimeout = 401202;
    c.pdMaxDrift = 601;
    c.pAllowHaltDueToClock = 1;
    c.pChannels = tvChannelBoth;
    c.pClusterDriftDamping = 2;
    c.pDecodingCorrection = 56;
    c.pDelayCompensationA = 1;
    c.pDelayCompensationB = 1;
    c.pLatestTx = 90;
    c.pMacroInitialOffsetA = 4;
    c.pMacroInitialOffsetB = 4;
    c.pMicroInitialOffsetA = 31;
    c.pMicroInitialOffsetB = 31;
    c.pMicroPerCycle = 200000; /* 25 ns microticks */
    c.pOffsetCorrectionOut = 378;
    c.pRateCorrectionOut = 601;
    c.pWakeupChannel = 1;
    c.pWakeupPattern = 33;
    return c;
}

/* 500 kbit/s at the D_CAN's 16 MHz clock: prescaler 2, 16 time quanta, sampled at 75 %. The
   record holds the register fields, each one less than the value it stands for. */
static inline tvCANCcConfiguration CanBitTiming(void)
{
    tvCANCcConfiguration c;
    memset(&c, 0, sizeof c);
    c.BaudRatePrescaler = 1;
    c.SyncJumpWidth = 1;
    c.TimeSegment1 = 10;
    c.TimeSegment2 = 3;
    c.Flags = 1; /* automatic retransmission */
    return c;
}

#endif
