#pragma once

// A test fixture that puts the shared E-Ray logic in front of the simulated E-Ray, which refuses
// what the controller refuses and lists every request made at a wrong time.

#include "cardapi/controllers/FRCcConfiguration.h"
#include "cardapi/tests/ERayTestController.h"
#include "sim/card/ERay.h"
#include "sim/card/Scheduler.h"
#include "sim/card/Violations.h"

#include <gtest/gtest.h>

#include <string>

namespace tvtest {

// A configuration record for the standard simulated cluster, every other parameter inside its range.
inline tvFRCcConfiguration StandardClusterConfiguration()
{
    const sim::FlexRayTiming& cluster = sim::kStandardFlexRayCluster;
    tvFRCcConfiguration c{};
    c.BaudRate = 3; // 10 Mbit/s
    c.gdActionPointOffset = 3;
    c.gdCASRxLowMax = 87;
    c.gdDynamicSlotIdlePhase = 1;
    c.gdMinislot = cluster.minislotMt;
    c.gdMinislotActionPointOffset = 2;
    c.gdNIT = 20;
    c.gdStaticSlot = cluster.staticSlotMt;
    c.gdTSSTransmitter = 9;
    c.gdWakeupSymbolRxIdle = 59;
    c.gdWakeupSymbolRxLow = 50;
    c.gdWakeupSymbolRxWindow = 301;
    c.gdWakeupSymbolTxIdle = 180;
    c.gdWakeupSymbolTxLow = 60;
    c.gColdStartAttempts = 8;
    c.gListenNoise = 2;
    c.gMacroPerCycle = cluster.macroticks;
    c.gMaxWithoutClockCorrectionFatal = 2;
    c.gMaxWithoutClockCorrectionPassive = 2;
    c.gNetworkManagementVectorLength = 0;
    c.gNumberOfMinislots = cluster.minislots;
    c.gNumberOfStaticSlots = cluster.staticSlots;
    c.gOffsetCorrectionStart = 4981;
    c.gPayloadLengthStatic = cluster.payloadLengthStatic;
    c.gSyncNodeMax = 2;
    c.pdAcceptedStartupRange = 212;
    c.pdListenTimeout = 401202;
    c.pdMaxDrift = 601;
    c.pAllowHaltDueToClock = 1;
    c.pAllowPassiveToActive = 0;
    c.pChannelsMTS = 0;
    c.pChannels = 3;
    c.pClusterDriftDamping = 2;
    c.pDecodingCorrection = 56;
    c.pDelayCompensationA = 1;
    c.pDelayCompensationB = 1;
    c.pExternOffsetCorrection = 0;
    c.pExternRateCorrection = 0;
    c.pLatestTx = 90;
    c.pMacroInitialOffsetA = 4;
    c.pMacroInitialOffsetB = 4;
    c.pMicroInitialOffsetA = 31;
    c.pMicroInitialOffsetB = 31;
    c.pMicroPerCycle = 200000; // 25 ns microticks in a 5 ms cycle
    c.pOffsetCorrectionOut = 378;
    c.pRateCorrectionOut = 601;
    c.pSingleSlotEnabled = 0;
    c.pWakeupChannel = 1;
    c.pWakeupPattern = 33;
    c.vExternOffsetControl = 0;
    c.vExternRateControl = 0;
    return c;
}

class SimERayFixture : public ::testing::Test {
protected:
    SimERayFixture()
        : eray(scheduler, &violations),
          controller(ERayTestController::Access{[this](uint32_t offset) { return eray.read(offset); },
                                                [this](uint32_t offset, uint32_t value) { eray.write(offset, value); }})
    {
    }

    void TearDown() override
    {
        for (const sim::Violation& v : violations.list())
            ADD_FAILURE() << "the simulated E-Ray refused: " << v.what;
    }

    // Runs what the model has due, so that busy bits clear and commands complete.
    void Settle() { scheduler.advanceTo(scheduler.now() + 100'000); }

    // A CHI command through SUCC1, after the unlock sequence where the command leaves CONFIG.
    void Command(uint32_t cmd)
    {
        Settle();
        if (cmd == 2 || cmd == 11) {
            eray.write(0x1C, 0xCE);
            eray.write(0x1C, 0x31);
        }
        eray.write(0x80, (eray.peek(0x80) & ~0x8Fu) | cmd);
        Settle();
    }

    sim::Scheduler scheduler;
    sim::Violations violations;
    sim::ERay eray;
    ERayTestController controller;
};

} // namespace tvtest
