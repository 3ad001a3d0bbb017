#include "cardapi/cards/CardBaseUSB.h"

#include "cardapi/cards/FTDI_ApiWrap.h"
#include "cardapi/cards/tvUSBIo.h"
#include "cardapi/core/Lock.h"
#include "cardapi/core/SystemSupport.h"
#include "cardapi/core/Tracer.h"
#include "cardapi/core/Version.h"
#include "platform/PerformanceCounter.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <system_error>

namespace tvb {
namespace {

using tv::ftd::Entry;

// Card registers (space 1).
constexpr uint32_t kFirmwareVersion = 0x004;
constexpr uint32_t kHardwareVersion = 0x008;
constexpr uint32_t kSerialNumber = 0x018;
constexpr uint32_t kUserCardId = 0x020;
constexpr uint32_t kFeatures = 0x054;
constexpr uint32_t kCounts = 0x058;
constexpr uint32_t kCardControl = 0x100; // GIDX
constexpr uint32_t kHostCounter = 0x120;
constexpr uint32_t kTimeStamp = 0x140;
constexpr uint32_t kResets = 0x144;
constexpr uint32_t kTrigger0 = 0x148;
constexpr uint32_t kTrigger1 = 0x14C;
constexpr uint32_t kNotification = 0x170;
constexpr uint32_t kAsyncMode = 0x0D4;
constexpr uint32_t kHighResTimeStamp = 0x700;
constexpr uint32_t kTimeStampSource = 0x710;
constexpr uint32_t kFlashAddress = 0x900;
constexpr uint32_t kFlashControl = 0x908;
constexpr uint32_t kFlashReadData = 0x90C;
constexpr uint32_t kFlashWriteBlock = 0x910;
constexpr uint32_t kFlashReadBlock = 0x950;
constexpr uint32_t kFirmwareMode = 0xA00;
constexpr uint32_t kImageToStart = 0xA0C;
constexpr uint32_t kCurrentImage = 0xA10;
constexpr uint32_t kImageTableSelect = 0xA14;
constexpr uint32_t kImageType = 0xAE0;
constexpr uint32_t kImageVersion = 0xAF8;

constexpr uint32_t kGidxContinue = 0x80000000;
constexpr uint32_t kGidxFirmwareReset = 0x40000000;
constexpr uint32_t kGidxStart = 0x08000000;
constexpr uint32_t kTriggerSoftwarePulse = 0x08;
constexpr uint32_t kTriggerSoftwareTimer = 0x10;

// Controller window (space 2): E-Ray (kind 0) and D_CAN (kind 1) registers, and the card's tables.
constexpr uint32_t kKindFlexRay = 0;
constexpr uint32_t kKindCan = 1;
constexpr uint32_t kSucc1 = 0x80;
constexpr uint32_t kCcsv = 0x100;
constexpr uint32_t kFilterId = 0x780;
constexpr uint32_t kFilterChannels = 0x784;
constexpr uint32_t kTransmitId = 0x788;
constexpr uint32_t kTransmitChannels = 0x78C;
constexpr uint32_t kCanCfr = 0x18;
constexpr uint32_t kCanTxFifo = 0x820;

constexpr uint32_t kChiConfig = 1;
constexpr uint32_t kChiFreeze = 7;
constexpr uint32_t kChiClearRams = 12;
constexpr uint32_t kPocHalt = 4;
constexpr uint32_t kPocDefaultConfig = 0;
constexpr uint32_t kSucc1Busy = 0x80;
constexpr uint32_t kCfrRamInit = 0x08;

constexpr uint32_t kFirmwareFor64Bit = 0x06030010;
constexpr uint32_t kFirmwareForReadV3 = 0x06010002;
constexpr uint32_t kFirmwareWithTxFifo = 0x00060201;
constexpr uint32_t kVersionForCheck = 0x06010001;
constexpr uint32_t kBusDriverForCheck = 0x02041000;

constexpr uint32_t kFlashSlotStart = 0x20000;
constexpr uint32_t kFlashSlotBytes = 0x280000;
constexpr uint32_t kFlashLimit = 0x7A0000;
constexpr uint32_t kFlashSectorBytes = 0x20000;
constexpr uint32_t kFlashSectorsPerSlot = kFlashSlotBytes / kFlashSectorBytes;
constexpr uint32_t kFlashBusy = 0x7;
constexpr uint32_t kFlashErase = 0x4;
constexpr uint32_t kFlashInterfaceReset = 0x8000;
constexpr uint32_t kFlashReadBlockCommand = 0xF0000001;
constexpr uint32_t kFlashWriteBlockCommand = 0xF0000002;
constexpr uint32_t kFlashBlockBytes = 64;

constexpr uint32_t kMemoryChunkBytes = 3968;

tvErrorValue Error(int32_t code)
{
    return tv::MakeError(code);
}

uint32_t Pack(const std::array<uint32_t, 4>& parts)
{
    return PackVersion(parts[0], parts[1], parts[2], parts[3]);
}

uint32_t Pack(const uint32_t (&parts)[4])
{
    return Pack(std::array<uint32_t, 4>{parts[0], parts[1], parts[2], parts[3]});
}

void CopyVersion(uint32_t (&target)[4], const std::array<uint32_t, 4>& parts)
{
    std::copy(parts.begin(), parts.end(), target);
}

std::array<uint32_t, 4> OwnVersion()
{
    std::array<uint32_t, 4> v{};
    if (GetFileVersion(v[0], v[1], v[2], v[3], GetModulePath()))
        return v;
    const auto built = tv::libraryVersion();
    return {built[0], built[1], built[2], built[3]};
}

void SleepMs(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::atomic<CardBaseUSB::PollWait> gPollWait{&SleepMs};

uint32_t HandleNumber(tv::ftd::Handle handle)
{
    return uint32_t(reinterpret_cast<uintptr_t>(handle));
}

uint32_t ThreadNumber(std::thread::id id)
{
    return uint32_t(std::hash<std::thread::id>{}(id));
}

// Space 1 accesses.
tvErrorValue ReadCard(tv::ftd::Handle h, uint32_t offset, uint32_t* value)
{
    return tvUSBIoRead(h, offset, value, 1, 0, 0);
}
tvErrorValue WriteCard(tv::ftd::Handle h, uint32_t offset, uint32_t value)
{
    return tvUSBIoWriteDwordBar0(h, offset, value);
}
tvErrorValue SetCardBits(tv::ftd::Handle h, uint32_t offset, uint32_t mask, bool on)
{
    uint32_t value = 0;
    if (const tvErrorValue e = ReadCard(h, offset, &value); e != 0)
        return e;
    return WriteCard(h, offset, on ? value | mask : value & ~mask);
}
tvErrorValue WriteCounter(tv::ftd::Handle h)
{
    const uint64_t counter = platform::performanceCounter();
    const uint32_t words[2] = {uint32_t(counter), uint32_t(counter >> 32)};
    return tvUSBIoWriteBlock(h, kHostCounter, words, sizeof words, 1, 0, 0);
}

} // namespace

USBCardState::~USBCardState()
{
    for (uint32_t*& list : Filter.list) {
        delete[] list;
        list = nullptr;
    }
}

bool USBCardState::IsAnyCANMonitoringStarted() const
{
    return std::any_of(std::begin(Can), std::end(Can), [](const CanController& c) { return c.monitoring != 0; });
}

void CardBaseUSB::SetPollWait(PollWait wait)
{
    gPollWait.store(wait != nullptr ? wait : &SleepMs);
}

CardBaseUSB::CardBaseUSB() : Ftdi(&FTDI_ApiWrap::Instance()) {}

CardBaseUSB::CardBaseUSB(const CardDescriptor& descriptor) : CardBase(descriptor), Ftdi(&FTDI_ApiWrap::Instance()) {}

CardBaseUSB::~CardBaseUSB()
{
    CardBaseUSB::Close();
}

tvErrorValue CardBaseUSB::Fail(const char* operation, const char* text, int32_t code) const
{
    tv::TraceError(Tracer, "[CardBaseUSB::%s] %s", operation, text);
    return Error(code);
}

// ---------------------------------------------------------------------------------------------
// Open, Init, Close

tvErrorValue CardBaseUSB::Open(const std::string& devicePath, tvCardInfo* info, bool)
{
    tv::Tracer* const log = GetCommonTracer();
    if (devicePath.empty()) {
        tv::TraceError(log, "[CardBaseUSB::Open] Parameter isn't valid.");
        return Error(102);
    }
    if (Ftdi->LoadResult() != 0) {
        tv::TraceError(log, "[CardBaseUSB::Open] API wrapper load error (0x%08X)", Ftdi->LoadResult());
        return Error(99);
    }
    if (ConfigHandle != nullptr || DataHandle != nullptr) {
        tv::TraceInfo(log, "[CardBaseUSB::Open] Device is already opened.");
        return Error(110);
    }
    const std::string a = devicePath + "A", b = devicePath + "B";
    if (const auto s = Ftdi->Call<Entry::FT_OpenEx>(a.c_str(), tv::ftd::OpenBySerialNumber, &ConfigHandle); s != 0) {
        ConfigHandle = nullptr;
        tv::TraceError(log, "[CardBaseUSB::Open] FT_OpenEx failed with 0x%08X for Config channel.", s);
        return Error(99);
    }
    if (const auto s = Ftdi->Call<Entry::FT_OpenEx>(b.c_str(), tv::ftd::OpenBySerialNumber, &DataHandle); s != 0) {
        DataHandle = nullptr;
        Close();
        tv::TraceError(log, "[CardBaseUSB::Open] FT_OpenEx failed with 0x%08X for Data channel.", s);
        return Error(99);
    }
    if (const tvErrorValue e = initFTDI(); e != 0) {
        Close();
        return e;
    }
    if (info != nullptr) {
        if (const tvErrorValue e = GetInfoTarvic(info, nullptr); e != 0) {
            Close();
            tv::TraceError(log, "[CardBaseUSB::Open] No Tarvic information available.");
            return e;
        }
    }
    if (!RxThreadError[0].isValid())
        tv::TraceError(log, "[CardBaseUSB::Open] Failed to create event0 for Rx thread error exit");
    if (!RxThreadError[1].isValid())
        tv::TraceError(log, "[CardBaseUSB::Open] Failed to create event1 for Rx thread error exit");
    RxThreadError[0].reset();
    RxThreadError[1].reset();
    StartWatchThread();
    if (!WatchThread.joinable()) {
        tv::TraceError(log, "[CardBaseUSB::Open] create m_WaitForDeleteObjectThread unsuccessfully.");
        return Error(99);
    }
    tv::TraceInfo(log, "[CardBaseUSB::Open] create m_WaitForDeleteObjectThread ID: %0X",
                  ThreadNumber(WatchThread.get_id()));
    TriggerForm = kTriggerFormNone;
    return 0;
}

tvErrorValue CardBaseUSB::initFTDI()
{
    if (ConfigHandle == nullptr || DataHandle == nullptr)
        return Error(104);
    if (const auto s = Ftdi->Call<Entry::FT_SetTimeouts>(ConfigHandle, 100u, 25u); s != 0)
        return Fail("initFTDI", tv::FormatString("FT_SetTimeouts failed with 0x%08X for config channel.", s).c_str(),
                    99);
    if (const auto s = Ftdi->Call<Entry::FT_SetFlowControl>(ConfigHandle, tv::ftd::FlowRtsCts, uint8_t(0), uint8_t(0));
        s != 0)
        return Fail("initFTDI", tv::FormatString("FT_SetFlowControl failed with 0x%08X for config channel.", s).c_str(),
                    99);
    if (const auto s = Ftdi->Call<Entry::FT_SetFlowControl>(DataHandle, tv::ftd::FlowRtsCts, uint8_t(0), uint8_t(0));
        s != 0)
        return Fail("initFTDI", tv::FormatString("FT_SetFlowControl failed with 0x%08X for data channel.", s).c_str(),
                    99);
    if (const auto s = Ftdi->Call<Entry::FT_SetUSBParameters>(DataHandle, 4096u, 0u); s != 0)
        return Fail("initFTDI", tv::FormatString("FT_SetUSBParameters failed with 0x%08X for data channel.", s).c_str(),
                    99);
    if (const tvErrorValue e = purgeFTDI(ConfigHandle); e != 0) {
        tv::TraceError(Tracer, "[CardBaseUSB::initFTDI] Couldn't purge queues for config channel.");
        return e;
    }
    return 0;
}

tvErrorValue CardBaseUSB::purgeFTDI(tv::ftd::Handle channel)
{
    if (channel == nullptr) {
        tv::TraceInfo(Tracer, "[CardBaseUSB::purgeFTDI] USB channel handle is NULL.");
        return Error(104);
    }
    const auto retry = [&](auto call) {
        for (uint32_t i = 0; i < 100000; ++i)
            if (call() == 0)
                return true;
        return false;
    };
    if (!retry([&] { return Ftdi->Call<Entry::FT_StopInTask>(channel); }))
        return Fail("purgeFTDI",
                    tv::FormatString("Couldn't stop InTask for USB channel 0x%08X.", HandleNumber(channel)).c_str(),
                    99);
    if (const auto s = Ftdi->Call<Entry::FT_Purge>(channel, tv::ftd::PurgeRx | tv::ftd::PurgeTx); s != 0)
        return Fail(
            "purgeFTDI",
            tv::FormatString("FT_Purge failed with 0x%08X for USB channel 0x%08X.", s, HandleNumber(channel)).c_str(),
            99);
    if (!retry([&] { return Ftdi->Call<Entry::FT_RestartInTask>(channel); }))
        return Fail("purgeFTDI",
                    tv::FormatString("Couldn't restart InTask for USB channel 0x%08X.", HandleNumber(channel)).c_str(),
                    99);
    return 0;
}

tvErrorValue CardBaseUSB::PackedFirmwareVersion(uint32_t& packed, uint32_t* raw)
{
    uint32_t word = 0;
    if (const tvErrorValue e = ReadCard(ConfigHandle, kFirmwareVersion, &word); e != 0)
        return e;
    packed = Pack(SplitVersion(word, true));
    if (raw != nullptr)
        *raw = word;
    return 0;
}

tvErrorValue CardBaseUSB::Init()
{
    if (ConfigHandle == nullptr || DataHandle == nullptr)
        return Fail("Init", "Device is not opened.", 99);
    const tv::ftd::Handle h = ConfigHandle;

    // 1. The application firmware must run.
    uint32_t mode = 0;
    if (const tvErrorValue e = ReadCard(h, kFirmwareMode, &mode); e != 0) {
        tv::TraceError(Tracer, "[CardBaseUSB::Init] Couldn't get firmware mode.");
        return e;
    }
    if ((mode & 1) == 0)
        return Fail("Init", "Initialization failed! Firmware updated required.", 126);

    // 2. Firmware version and controller counts.
    uint32_t firmware = 0, packed = 0, counts = 0;
    if (const tvErrorValue e = PackedFirmwareVersion(packed, &firmware); e != 0)
        return Fail("Init", tv::FormatString("Couldn't get firmware version. ec: 0x%X", e).c_str(), 99);
    if (const tvErrorValue e = ReadCard(h, kCounts, &counts); e != 0)
        return Fail("Init", tv::FormatString("Couldn't get possible CCs. ec: 0x%X", e).c_str(), 99);
    const uint32_t flexray = std::min<uint32_t>(counts & 0xF, 1);
    const uint32_t can = std::min<uint32_t>((counts >> 4) & 0xF, 3);

    // 3.
    State.ContinueOnPacketOverflow = 0;
    tv::TraceDebug(Tracer, "[CardBaseUSB::Init] 0x0603000c <= helper.ulFirmwareVersion");
    if (packed <= kFirmwareFor64Bit)
        return Fail("Init", "Firmware version S6V4-F required for 64 bit usage.", 126);

    // 4.
    if (WriteCard(h, kCardControl, kGidxFirmwareReset | kGidxStart) != 0)
        return Fail("Init", "Couldn't set monitoring register.", 99);
    if (WriteCard(h, kTimeStampSource, 0) != 0)
        return Fail("Init", "Couldn't reset time stamp source.", 99);
    if (WriteCard(h, kTrigger0, 0) != 0 || WriteCard(h, kTrigger1, 0) != 0 || WriteCard(h, kNotification, 0) != 0)
        return Fail("Init", "Couldn't reset trigger registers.", 99);

    // 5. Every E-Ray to CONFIG with its message RAM cleared.
    for (uint32_t cc = 0; cc < flexray; ++cc) {
        const auto command = [&](uint32_t chi, const char* failure) {
            return tvUSBIoWriteDwordBar1(h, kSucc1, chi, kKindFlexRay, cc) == 0 ? 0 : Fail("Init", failure, 99);
        };
        const auto awaitPoc = [&](uint32_t state, uint32_t rounds, const char* refused) -> tvErrorValue {
            for (uint32_t i = 0; i < rounds; ++i) {
                uint32_t ccsv = 0;
                if (tvUSBIoRead(h, kCcsv, &ccsv, 2, kKindFlexRay, cc) != 0)
                    return Fail("Init", "Couldn't get CCSV register.", 99);
                if ((ccsv & 0x3F) == state)
                    return 0;
            }
            return Fail("Init", refused, 107);
        };
        if (const tvErrorValue e = command(kChiFreeze, "Couldn't set CHI::FREEZE command."); e != 0)
            return e;
        if (const tvErrorValue e = awaitPoc(kPocHalt, 5, "FlexRay -> CHI::FREEZE not accepted."); e != 0)
            return e;
        if (const tvErrorValue e = command(kChiConfig, "Couldn't set CHI::CONFIG command."); e != 0)
            return e;
        if (const tvErrorValue e = awaitPoc(kPocDefaultConfig, 10, "FlexRay -> CHI::CONFIG not accepted."); e != 0)
            return e;
        if (const tvErrorValue e = command(kChiClearRams, "Couldn't set CHI::CLEAR_RAMS command."); e != 0)
            return e;
        bool cleared = false;
        for (uint32_t i = 0; i < 15 && !cleared; ++i) {
            uint32_t succ1 = 0;
            if (tvUSBIoRead(h, kSucc1, &succ1, 2, kKindFlexRay, cc) != 0)
                return Fail("Init", "Couldn't get SUCC1 register.", 99);
            cleared = (succ1 & kSucc1Busy) == 0;
        }
        if (!cleared)
            return Fail("Init", "FlexRay -> CHI::CLEAR_RAMS not accepted.", 107);
    }

    // 6. Controller resets, the card's FlexRay filter tables, synchronous mode, SUCC1 defaults.
    if (flexray > 0) {
        if (WriteCard(h, kResets, 0x71) != 0)
            return Fail("Init", "Couldn't reset all communication controllers.", 99);
        for (uint32_t cc = 0; cc < flexray; ++cc) {
            const struct {
                uint32_t offset, value;
                const char* failure;
            } tables[] = {{kFilterId, 0, "Couldn't reset hardware filter id."},
                          {kFilterChannels, 3, "Couldn't reset hardware filter ch."},
                          {kTransmitId, 0, "Couldn't reset hardware transmit config id."},
                          {kTransmitChannels, 0, "Couldn't reset hardware transmit config ch."}};
            for (const auto& t : tables)
                if (tvUSBIoWriteDwordBar1(h, t.offset, t.value, kKindFlexRay, cc) != 0)
                    return Fail("Init", t.failure, 99);
        }
        if (SetCardBits(h, kAsyncMode, 1, false) != 0)
            return Fail("Init", "Couldn't reset FlexRay async mode.", 99);
        for (uint32_t cc = 0; cc < flexray; ++cc)
            if (tvUSBIoWriteDwordBar1(h, kSucc1, 0x0C401001, kKindFlexRay, cc) != 0)
                return Fail("Init", "Couldn't set config mode.", 99);
    }

    // 7. D_CAN message RAMs and the card's CAN transmit FIFOs.
    for (uint32_t cc = 0; cc < can; ++cc) {
        if (tvUSBIoWriteDwordBar1(h, kCanCfr, kCfrRamInit, kKindCan, cc) != 0)
            return Fail("Init", "Couldn't set automatic RAM initialization.", 99);
        bool done = false;
        for (uint32_t i = 0; i < 15 && !done; ++i) {
            uint32_t cfr = 0;
            if (tvUSBIoRead(h, kCanCfr, &cfr, 2, kKindCan, cc) != 0)
                return Fail("Init", "Couldn't get CAN::CFR register.", 99);
            done = (cfr & kCfrRamInit) == 0;
        }
        if (!done)
            return Fail("Init", "CAN -> DCAN::CFR::RAMINIT not accepted.", 107);
        if (firmware >= kFirmwareWithTxFifo) {
            uint32_t fifo = 0;
            if (tvUSBIoRead(h, kCanTxFifo, &fifo, 2, kKindCan, cc) != 0
                || tvUSBIoWriteDwordBar1(h, kCanTxFifo, fifo & ~0x80000000u, kKindCan, cc) != 0)
                return Fail("Init", "Couldn't reset CAN transmit FIFO.", 99);
            State.Can[cc].txFifoConfigured = 0;
            if (tvUSBIoRead(h, kCanTxFifo, &fifo, 2, kKindCan, cc) != 0
                || tvUSBIoWriteDwordBar1(h, kCanTxFifo, fifo & ~0xFFu, kKindCan, cc) != 0)
                return Fail("Init", "Couldn't reset CAN transmit FIFO message object.", 99);
        }
    }

    // 8.
    if (const tvErrorValue e = purgeFTDI(DataHandle); e != 0) {
        tv::TraceError(Tracer, "[CardBaseUSB::initFTDI] Couldn't purge queues for config channel.");
        return e;
    }

    // 9. One ring and one receive thread for the life of the open card.
    if (!Ring) {
        auto ring = std::make_unique<ReceiveRing>();
        if (!ring->Allocate())
            return Error(103);
        RxThread.SetErrorEvent(&RxThreadError[0]);
        if (const tvErrorValue e = RxThread.startThread(DataHandle, ring.get()); e != 0) {
            tv::TraceError(Tracer, "[CardBaseUSB::Init] Run USB Read Thread unsuccessfully. m_HandleData:0x%X",
                           HandleNumber(DataHandle));
            return e;
        }
        tv::TraceInfo(Tracer, "[CardBaseUSB::Init] Run USB Read Thread successfully. m_HandleData:0x%X",
                      HandleNumber(DataHandle));
        Ring = std::move(ring);
        Decoder = std::make_unique<PacketDecoder>(
            *Ring, State.Filter, TxBufferIds{BufferIdTable(State.Buffers), BufferIdTable(State.SelfSyncBuffers)});
    }

    // 10.
    Initialised = 1;
    return 0;
}

tvErrorValue CardBaseUSB::Close()
{
    tvErrorValue last = 0;
    // 1.
    RxThread.stopThread();
    if (DataHandle != nullptr)
        tv::TraceInfo(Tracer, "[CardBaseUSB::Close] Stop USB Read Thread successfully. m_HandleData:0x%X",
                      HandleNumber(DataHandle));
    // 2.
    StopTimerThread();
    // 3.
    ShutdownWatchThread();
    // 4.
    Decoder.reset();
    Ring.reset();
    // 5.
    if (CompletelyOpened) {
        if (CardBaseUSB::NotificationPacket(false, 0) != 0) {
            tv::TraceError(Tracer, "[CardBaseUSB::Init] Couldn't reset notification.");
            last = Error(107);
        }
        // Past the trigger-form rule: after Trigger the connection would keep its triggers.
        if (WriteTrigger(tvTriggerConfigurationEx{}) != 0) {
            tv::TraceError(Tracer, "[CardBaseUSB::Init] Couldn't reset trigger.");
            last = Error(107);
        }
        CardLock.store(nullptr);
        CompletelyOpened = 0;
    }
    // 6.
    if (ConfigHandle != nullptr) {
        if (WriteCard(ConfigHandle, kCardControl, kGidxFirmwareReset) != 0) {
            tv::TraceError(Tracer, "[CardBaseUSB::Close] Couldn't reset firmware.");
            last = Error(107);
        }
        if (const auto s = Ftdi->Call<Entry::FT_Close>(ConfigHandle); s != 0) {
            tv::TraceError(Tracer, "[CardBaseUSB::Close] FT_Close failed with 0x%08X for Config channel.", s);
            last = Error(107);
        }
        ConfigHandle = nullptr;
    }
    // 7.
    if (DataHandle != nullptr) {
        if (const auto s = Ftdi->Call<Entry::FT_Close>(DataHandle); s != 0) {
            tv::TraceError(Tracer, "[CardBaseUSB::Close] FT_Close failed with 0x%08X for Data channel.", s);
            last = Error(107);
        }
        DataHandle = nullptr;
    }
    Initialised = 0;
    return last;
}

// ---------------------------------------------------------------------------------------------
// Removal watch

void CardBaseUSB::StartWatchThread()
{
    WatchState.store(0);
    WatchClosedCard.store(false);
    try {
        WatchThread = std::thread(&CardBaseUSB::WaitForDeleteObject, this);
    } catch (const std::system_error&) {
    }
}

void CardBaseUSB::WaitForDeleteObject(CardBaseUSB* card)
{
    tv::Tracer* const tracer = card->Tracer;
    platform::Event* const events[] = {&card->RxThreadError[0], &card->RxThreadError[1]};
    const platform::WaitResult result = platform::waitAny(events);
    if (!result.signalled()) {
        tv::TraceError(tracer, "[CardBaseUSB::WaitForDeleteObject] WAIT_FAILED.");
        return;
    }
    if (result.index == 1) {
        tv::TraceInfo(tracer, "[CardBaseUSB::WaitForDeleteObject] normally close.");
        return;
    }
    uint8_t waiting = 0;
    if (!card->WatchState.compare_exchange_strong(waiting, 1))
        return; // Close got there first and ends this thread.
    tv::TraceError(tracer, "[CardBaseUSB::WaitForDeleteObject] Receive Thread Error.");
    tv::TraceInfo(tracer, "[CardBaseUSB::WaitForDeleteObject] close card.");
    card->WatchClosedCard.store(true);
    // The release only queues the hand-back; the card layer deletes the card later on its own
    // thread, under the card's lock. Nothing of the card is touched after it.
    if (CardRelease* const release = card->Release)
        release->cleanUpSpecificCommonHelper(card, kReleaseUsbReceiveThread);
}

void CardBaseUSB::ShutdownWatchThread()
{
    if (!WatchThread.joinable())
        return;
    uint8_t waiting = 0;
    if (WatchState.compare_exchange_strong(waiting, 2)) {
        tv::TraceDebug(Tracer, "[CardBaseUSB::Close]set event m_EventRxThreadError[1].");
        RxThreadError[1].set();
    }
    if (WatchThread.get_id() == std::this_thread::get_id())
        WatchThread.detach(); // a release that deletes the card on the watch thread itself
    else
        WatchThread.join();
}

// ---------------------------------------------------------------------------------------------
// Receive

tvErrorValue CardBaseUSB::Receive(tvPacket** list)
{
    if (list == nullptr)
        return Error(102);
    *list = nullptr;
    if (!Decoder)
        return Fail("Receive", "Device is not opened.", 99);
    return Decoder->Receive(list);
}

ReceivePathRestart CardBaseUSB::RestartReceivePath()
{
    ReceivePathRestart r;
    const auto fail = [&](uint32_t step, tvErrorValue e, const char* text) {
        r.failedStep = step;
        r.error = e;
        r.failureText = text;
        return r;
    };
    // 1.
    if (ConfigHandle == nullptr || DataHandle == nullptr || !Ring)
        return fail(1, Error(99), "Handle to USB card object is invalid.");
    // 2.
    if (RxThread.stopThread() != 0)
        return fail(2, Error(107), "Couldn't stop USB receive thread.");
    // 3.
    Ring->Reset();
    // 4.
    uint32_t notification = 0;
    if (ReadCard(ConfigHandle, kNotification, &notification) != 0)
        return fail(4, Error(99), "Couldn't get driver notification.");
    r.notificationWasOn = (notification & 0x80000000u) != 0;
    if (WriteCard(ConfigHandle, kNotification, notification & ~0x80000000u) != 0)
        return fail(4, Error(99), "Couldn't reset driver notification.");
    // 5.
    const auto send = [&](uint8_t byte) {
        uint32_t written = 0;
        return Ftdi->Call<Entry::FT_Write>(DataHandle, static_cast<void*>(&byte), 1u, &written) == 0 && written == 1;
    };
    if (!send('I'))
        return fail(5, Error(99), "Couldn't Idle data channel.");
    // 6.
    uint32_t gidx = 0;
    if (ReadCard(ConfigHandle, kCardControl, &gidx) != 0)
        return fail(6, Error(99), "Couldn't read continue-bit.");
    // 7.
    if (WriteCard(ConfigHandle, kCardControl, kGidxFirmwareReset) != 0)
        return fail(7, Error(99), "Couldn't reset firmware.");
    // 8.
    if (WriteCard(ConfigHandle, kCardControl, kGidxStart | (gidx & kGidxContinue)) != 0)
        return fail(8, Error(99), "Couldn't write GIDX register.");
    // 9.
    if (const tvErrorValue e = purgeFTDI(DataHandle); e != 0)
        return fail(9, e, "Couldn't purge queues for config channel.");
    // 10.
    if (!send('R'))
        return fail(10, Error(99), "Couldn't Run data channel.");
    // 11.
    RxThread.SetOverflow(false);
    if (const tvErrorValue e = RxThread.startThread(DataHandle, Ring.get()); e != 0)
        return fail(11, e, "Run USB Read Thread unsuccessfully.");
    return r;
}

// ---------------------------------------------------------------------------------------------
// Slots USB cards do not have

tvErrorValue CardBaseUSB::Trigger(bool, const tvTriggerCommand&)
{
    return Error(147);
}
tvErrorValue CardBaseUSB::SetBusTerminationCc(uint32_t, uint32_t, uint32_t, bool)
{
    return Error(147);
}
tvErrorValue CardBaseUSB::SetBusTermination(uint32_t, uint32_t, bool)
{
    return Error(147);
}
tvErrorValue CardBaseUSB::GetBusTerminationCc(uint32_t, uint32_t, uint32_t, bool*)
{
    return Error(147);
}
tvErrorValue CardBaseUSB::GetBusTermination(uint32_t, uint32_t, bool*)
{
    return Error(147);
}
tvErrorValue CardBaseUSB::SetTimer(bool, uint32_t)
{
    return Error(147);
}
tvErrorValue CardBaseUSB::ReconfigureStart()
{
    return Error(147);
}
tvErrorValue CardBaseUSB::ReconfigureRead(uint32_t, uint32_t*)
{
    return Error(147);
}
tvErrorValue CardBaseUSB::ReconfigureWrite(uint32_t, uint32_t)
{
    return Error(147);
}
tvErrorValue CardBaseUSB::SetReceiveBufferLevelNotification(bool, uint32_t)
{
    return Error(147);
}
tvErrorValue CardBaseUSB::SetEventHandle(uint32_t, uint64_t, int32_t)
{
    return Error(147);
}

// ---------------------------------------------------------------------------------------------
// Triggers and the software timer

tvErrorValue CardBaseUSB::WriteTrigger(const tvTriggerConfigurationEx& c)
{
    const uint32_t words[2] = {(c.Cycle & 0x3F) << 1 | (c.SlotA & 0x7FF) << 8 | (c.SlotB & 0x7FF) << 21,
                               (c.Conditions & ~1u) | (c.OnEdge != 0 ? 1u : 0u)};
    return tvUSBIoWriteBlock(ConfigHandle, kTrigger0, words, sizeof words, 1, 0, 0);
}

tvErrorValue CardBaseUSB::SetTrigger(const tvTriggerConfigurationEx& c)
{
    if (!UseTriggerForm(kTriggerFormConfiguration))
        return Error(131);
    if (WriteCard(ConfigHandle, kTrigger0, 0) != 0 || WriteCard(ConfigHandle, kTrigger1, 0) != 0)
        return Fail("SetTrigger", "Couldn't reset trigger registers.", 99);
    if (c.Conditions == 0)
        StopTimerThread();
    const auto invalid = [&](const char* what, uint32_t value) {
        tv::TraceError(Tracer,
                       "[CardBaseUSB::SetTrigger] Trigger parameter is invalid.%s value is out of range: %d "
                       "conditions: 0x%08X\n",
                       what, value, c.Conditions);
        return Error(102);
    };
    if ((c.Conditions & (0x40 | 0x200 | 0x400)) && c.Cycle >= 64)
        return invalid("Cycle", c.Cycle);
    if ((c.Conditions & (0x80 | 0x200)) && (c.SlotA < 1 || c.SlotA > 2047))
        return invalid("SlotChA", c.SlotA);
    if ((c.Conditions & (0x100 | 0x400)) && (c.SlotB < 1 || c.SlotB > 2047))
        return invalid("SlotChB", c.SlotB);
    if (c.Conditions & kTriggerSoftwareTimer) {
        StopTimerThread();
        if (c.TimerPeriod == 0)
            return invalid("TimePeriod", c.TimerPeriod);
        TimerPeriodMs = c.TimerPeriod;
        if (const tvErrorValue e = StartTimerThread(); e != 0)
            return e;
    }
    if (c.Conditions & kTriggerSoftwarePulse) {
        if (WriteCounter(ConfigHandle) != 0)
            return Fail("SetTrigger", "Couldn't set tvTriggerInOnSWPulse performance counter.", 99);
        if (SetCardBits(ConfigHandle, kTrigger1, kTriggerSoftwarePulse, true) != 0)
            return Fail("SetTrigger", "Couldn't set tvTriggerInOnSWPulse trigger.", 99);
    }
    if (WriteTrigger(c) != 0)
        return Fail("SetTrigger", "Couldn't set trigger registers.", 99);
    return 0;
}

tvErrorValue CardBaseUSB::StartTimerThread()
{
    TimerStop.store(false);
    TimerWake.reset();
    try {
        TimerThread = std::thread(&CardBaseUSB::TriggerInOnSWTimer, this);
    } catch (const std::system_error&) {
        return Fail("SetTrigger", "Create tvTriggerInOnSWTimer thread failed.", 99);
    }
    return 0;
}

void CardBaseUSB::StopTimerThread()
{
    if (!TimerThread.joinable())
        return;
    TimerStop.store(true);
    TimerWake.set();
    TimerThread.join();
}

// One timer per card, owned by this thread: a period set for one card never touches another's.
void CardBaseUSB::TriggerInOnSWTimer(CardBaseUSB* card)
{
    tv::TraceDebug(GetCommonTracer(), "[CardBaseUSB::TriggerInOnSWTimer] m_onTimePeriod %d\n", card->TimerPeriodMs);
    const auto period = std::chrono::milliseconds(card->TimerPeriodMs);
    auto next = std::chrono::steady_clock::now() + period;
    while (!card->TimerStop.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now < next) {
            card->TimerWake.wait(platform::Timeout(std::chrono::ceil<std::chrono::milliseconds>(next - now)));
            continue;
        }
        next += period;
        if (next < now)
            next = now + period; // a late round does not fire a burst
        card->ob1sTimerProc();
    }
}

void CardBaseUSB::ob1sTimerProc()
{
    tv::Tracer* const log = GetCommonTracer();
    tv::TraceInfo(log, "[CardBaseUSB] ob1sTimerProc.");
    tvThreading::Lock* const lock = CardLock.load();
    if (lock == nullptr)
        return;
    // Never block on the card's lock: its holder may be stopping this thread and joining it.
    while (!lock->GetSection()->try_lock()) {
        if (TimerStop.load())
            return;
        TimerWake.wait(platform::Timeout(std::chrono::milliseconds(1)));
        if (TimerStop.load())
            return;
    }
    if (ConfigHandle != nullptr) {
        if (WriteCounter(ConfigHandle) != 0)
            tv::TraceError(log, "[CardBaseUSB] ob1sTimerProc: Couldn't set performance counter.");
        else if (SetCardBits(ConfigHandle, kTrigger1, kTriggerSoftwarePulse | kTriggerSoftwareTimer, true) != 0)
            tv::TraceError(log, "[CardBaseUSB] ob1sTimerProc: Couldn't set tvTriggerInOnSWPulse trigger.");
    }
    lock->GetSection()->unlock();
}

tvErrorValue CardBaseUSB::SetCardLock(tvThreading::Lock* lock)
{
    CardLock.store(lock);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Time stamps, notification, card settings

tvErrorValue CardBaseUSB::GetCurrentTimeStamp(uint32_t* cardTime, uint64_t* hostCounter)
{
    if (cardTime == nullptr || hostCounter == nullptr)
        return Error(102);
    const uint64_t before = platform::performanceCounter();
    uint32_t value = 0;
    if (ReadCard(ConfigHandle, kTimeStamp, &value) != 0)
        return Fail("GetCurrentTimeStamp", "Couldn't get time stamp.", 99);
    const uint64_t after = platform::performanceCounter();
    *cardTime = value;
    *hostCounter = before + (after - before) / 2;
    return 0;
}

tvErrorValue CardBaseUSB::GetCurrentHighResTimeStamp(uint64_t* cardTime, uint64_t* hostCounter)
{
    if (cardTime == nullptr || hostCounter == nullptr)
        return Error(102);
    const uint64_t before = platform::performanceCounter();
    uint32_t words[2] = {};
    if (tvUSBIoReadBlock(ConfigHandle, kHighResTimeStamp, words, sizeof words, 1, 0, 0) != 0)
        return Fail("GetCurrentHighResTimeStamp", "Couldn't get time stamp.", 99);
    const uint64_t after = platform::performanceCounter();
    *cardTime = uint64_t(words[0]) << 32 | words[1];
    *hostCounter = before + (after - before) / 2;
    return 0;
}

tvErrorValue CardBaseUSB::SetCcIndex(int32_t)
{
    return 0;
}

tvErrorValue CardBaseUSB::GetFRCcIndex(int32_t* index)
{
    if (index == nullptr)
        return Error(101);
    *index = 0;
    return 0;
}

tvErrorValue CardBaseUSB::ResetTimestamp()
{
    return WriteCard(ConfigHandle, kResets, 0x8000) == 0 ? 0 : Fail("ResetTimestamp", "Couldn't reset Timestamp.", 99);
}

tvErrorValue CardBaseUSB::NotificationPacket(bool on, uint32_t period)
{
    const uint32_t value = (on ? 0x80000000u : 0u) | (period & 0xFFFF);
    return WriteCard(ConfigHandle, kNotification, value) == 0
             ? 0
             : Fail("NotificationPacket", "Couldn't set notification.", 99);
}

tvErrorValue CardBaseUSB::SetUserDefinedCardId(uint32_t id)
{
    if (WriteCard(ConfigHandle, kUserCardId, id) != 0) {
        Log("SetUserDefinedCardId", "Couldn't set user defined card id.");
        return Error(99);
    }
    return 0;
}

tvErrorValue CardBaseUSB::GetUserDefinedCardId(uint32_t* id)
{
    if (id == nullptr) {
        Log("GetUserDefinedCardId", "Invalid parameter pUserDefinedCardId=NULL.");
        return Error(101);
    }
    if (ReadCard(ConfigHandle, kUserCardId, id) != 0) {
        Log("GetUserDefinedCardId", "Couldn't get user defined card id.");
        return Error(99);
    }
    return 0;
}

tvErrorValue CardBaseUSB::SetContinueOnPacketOverflow(bool flag)
{
    if (SetCardBits(ConfigHandle, kCardControl, kGidxContinue, flag) != 0)
        return Fail("SetContinueOnPacketOverflow", "Couldn't set packet overflow.", 99);
    State.ContinueOnPacketOverflow = flag ? 1 : 0;
    return 0;
}

bool CardBaseUSB::IsMonitoringStarted(uint32_t kind, uint32_t cc)
{
    if (kind == 0)
        return State.IsFRMonitoringStarted(cc);
    if (kind == 1)
        return State.IsCANMonitoringStarted(cc);
    return false;
}

tvErrorValue CardBaseUSB::ConfigureTarvicTimeStamp(const tvTimeStampConfiguration& configuration)
{
    uint32_t value = 0;
    if (configuration.Source == 1)
        value = 0x11;
    else if (configuration.Source != 0) {
        Log("ConfigureTarvicTimeStamp", "Incorrect time stamp mode.");
        return Error(102);
    }
    if (WriteCard(ConfigHandle, kTimeStampSource, value) != 0) {
        Log("ConfigureTarvicTimeStamp", "Couldn't configure Tarvic time stamp.");
        return Error(99);
    }
    return 0;
}

bool CardBaseUSB::IsEventTypeSupported(int32_t, bool)
{
    return false;
}

tvErrorValue CardBaseUSB::GetAllMemorySizes(uint32_t* size0, uint32_t* size1, uint32_t* size2, uint32_t* size3,
                                            uint32_t* size4, uint32_t* size5)
{
    const uint32_t sizes[6] = {4096, 0x10000, 0, 0, 0, 0};
    uint32_t* const out[6] = {size0, size1, size2, size3, size4, size5};
    for (int i = 0; i < 6; ++i)
        if (out[i] != nullptr)
            *out[i] = sizes[i];
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Card information and versions

tvErrorValue CardBaseUSB::GetNumberCcs(uint8_t* counts)
{
    if (counts == nullptr)
        return Fail("GetNumberCcs", tv::FormatString("Invalid Parameter pNumberCC=0x%08X.", 0).c_str(), 101);
    std::memset(counts, 0, 8); // the whole 8-byte record, also the bytes no count fills
    uint32_t word = 0;
    if (ReadCard(ConfigHandle, kCounts, &word) != 0)
        return Error(99);
    const uint32_t flexray = word & 0xF;
    counts[0] = uint8_t(std::min<uint32_t>(flexray, 1));
    counts[1] = uint8_t(std::min<uint32_t>((word >> 4) & 0xF, 3));
    counts[4] = flexray == 1 ? 1 : 0;
    return 0;
}

tvErrorValue CardBaseUSB::GetInfoTarvic(tvCardInfo* info, platform::Device*)
{
    if (info == nullptr)
        return Fail("GetInfoTarvic", "Invalid parameter, pInfoHwSw=NULL.", 102);
    const tv::ftd::Handle h = ConfigHandle;
    uint32_t firmware = 0, hardware = 0, user = 0, counts = 0, features = 0;
    uint32_t serial[2] = {};
    if (const tvErrorValue e = ReadCard(h, kFirmwareVersion, &firmware); e != 0)
        return Fail("GetInfoTarvic", tv::FormatString("Couldn't get firmware version. ec: 0x%X", e).c_str(), 99);
    if (const tvErrorValue e = tvUSBIoReadBlock(h, kSerialNumber, serial, sizeof serial, 1, 0, 0); e != 0)
        return Fail("GetInfoTarvic", tv::FormatString("Couldn't get serial number. ec: 0x%X", e).c_str(), 99);
    if (const tvErrorValue e = ReadCard(h, kHardwareVersion, &hardware); e != 0)
        return Fail("GetInfoTarvic", tv::FormatString("Couldn't get hardware version. ec: 0x%X", e).c_str(), 99);
    if (const tvErrorValue e = ReadCard(h, kUserCardId, &user); e != 0)
        return Fail("GetInfoTarvic", tv::FormatString("Couldn't get user defined card id. ec: 0x%X", e).c_str(), 99);
    if (ReadCard(h, kCounts, &counts) != 0 || ReadCard(h, kFeatures, &features) != 0)
        return Error(99);

    info->UserCardId = user;
    info->SerialNumber = uint64_t(serial[1]) << 32 | serial[0];
    info->CardType = kCardTypeUSB;
    CopyVersion(info->FirmwareVersion, SplitVersion(firmware, true));
    CopyVersion(info->HardwareVersion, SplitVersion(hardware, true));
    std::array<uint32_t, 4> driver{};
    GetFileVersion(driver[0], driver[1], driver[2], driver[3], GetDriverFilePath("tvftbus"));
    CopyVersion(info->DriverVersion, driver);
    info->Features = features >> 28;
    const uint8_t flexray = uint8_t(std::min<uint32_t>(counts & 0xF, 1));
    const uint8_t can = uint8_t(std::min<uint32_t>((counts >> 4) & 0xF, 3));
    info->NumFlexRay = info->NumFlexRayCard = info->NumFlexRayOffered = flexray;
    info->NumCan = info->NumCanCard = info->NumCanOffered = can;

    FreeCcInfoList(*info);
    tvCcInfo** link = &info->CcInfo;
    const auto append = [&](uint32_t bus, uint32_t index, uint32_t kind, uint32_t flags) {
        auto* node = new tvCcInfo{};
        node->BusType = bus;
        node->Index = index;
        node->Kind = kind;
        node->Flags = flags;
        *link = node;
        link = &node->Next;
    };
    for (uint32_t i = 0; i < flexray; ++i)
        append(0, i, 2, 0);
    for (uint32_t j = 0; j < can; ++j)
        append(1, j, 3, j == 2 ? 1u : 0u);
    return 0;
}

tvErrorValue CardBaseUSB::CheckVersion()
{
    tvCardInfo info{};
    if (const tvErrorValue e = GetInfoTarvic(&info, nullptr); e != 0)
        return e;
    const bool ok = Pack(info.FirmwareVersion) >= kVersionForCheck && Pack(OwnVersion()) >= kVersionForCheck
                 && Pack(info.DriverVersion) >= kBusDriverForCheck;
    FreeCcInfoList(info);
    return ok ? 0 : Error(140);
}

// ---------------------------------------------------------------------------------------------
// Firmware images

tvErrorValue CardBaseUSB::FWGetImageInfo(uint32_t index, tvFWImageInfo* info)
{
    if (index > 2) {
        Log("FWGetImageInfo", "Invalid parameter index. Allowed[0 to 2].");
        return Error(102);
    }
    if (info == nullptr)
        return Error(101);
    const tv::ftd::Handle h = ConfigHandle;
    if (WriteCard(h, kImageTableSelect, 1) != 0) {
        Log("FWGetImageInfo", "Couldn't get select image slot. ");
        return Error(99);
    }
    uint32_t current = 0, mode = 0, type = 0, version = 0;
    if (ReadCard(h, kCurrentImage, &current) != 0 || ReadCard(h, kFirmwareMode, &mode) != 0
        || ReadCard(h, kImageType + 32 * index, &type) != 0 || ReadCard(h, kImageVersion + 32 * index, &version) != 0) {
        Log("FWGetImageInfo", "Couldn't read info cc. ");
        return Error(99);
    }
    info->HeaderField0 = uint8_t(type & 0xF);
    info->HeaderField1 = uint8_t((type >> 4) & 0xF);
    CopyVersion(info->Version, SplitVersion(version, true));
    const bool application = (mode & 1) != 0;
    const bool active = index == 0 ? !application : application && index == (current & 0xFF);
    info->Flags = active ? info->Flags | 1u : info->Flags & ~1u;
    return 0;
}

tvErrorValue CardBaseUSB::FWSelectImage(uint32_t index)
{
    if (index > 2) {
        Log("FWSelectImage", "Invalid parameter index. Allowed 1 or 2.");
        return Error(102);
    }
    if (WriteCard(ConfigHandle, kImageToStart, index & 0xFF) != 0) {
        Log("FWSelectImage", "Couldn't select firmware application image.");
        return Error(99);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Flash

bool CardBaseUSB::FlashAllowed() const
{
    return (OpenFlags & (kOpenFlash | kOpenFlashAndMemory)) != 0;
}

bool CardBaseUSB::FlashReady()
{
    for (uint32_t i = 0; i < 5; ++i) {
        uint32_t status = 0;
        if (ReadCard(ConfigHandle, kFlashControl, &status) == 0 && (status & kFlashBusy) == 0)
            return true;
        gPollWait.load()(1);
    }
    return false;
}

tvErrorValue CardBaseUSB::FlashAddress(const char* prefix, uint32_t indexMax, uint32_t slot, uint32_t offset,
                                       uint32_t bytes, uint32_t& address)
{
    if (slot > 2) {
        tv::TraceError(Tracer, "[CardBaseUSB::%s] Index out of range. Index: %u. Index max: %u", prefix, slot,
                       indexMax);
        return Error(102);
    }
    // In 64 bits, and within the slot: an offset never reaches the next slot or wraps below this one.
    const uint64_t end = uint64_t(offset) + bytes;
    const uint64_t absolute = uint64_t(kFlashSlotStart) + uint64_t(slot) * kFlashSlotBytes + offset;
    if (end > kFlashSlotBytes || absolute + bytes > kFlashLimit) {
        tv::TraceError(Tracer, "[CardBaseUSB::%s] Address out of range. Offset: 0x%X. Slot: %u", prefix, offset, slot);
        return Error(102);
    }
    address = uint32_t(absolute);
    return 0;
}

tvErrorValue CardBaseUSB::ReconfigureStartV2(uint32_t image)
{
    if (!FlashAllowed())
        return Error(99);
    uint32_t base = 0;
    if (const tvErrorValue e = FlashAddress("ReconfigureStartV2", 2, image, 0, kFlashSlotBytes, base); e != 0)
        return e;
    if (WriteCard(ConfigHandle, kFlashControl, kFlashInterfaceReset) != 0)
        return Fail("ReconfigureStartV2", "Couldn't reset ASMI 1.", 99);
    if (WriteCard(ConfigHandle, kFlashControl, 0) != 0)
        return Fail("ReconfigureStartV2", "Couldn't reset ASMI 0.", 99);
    if (!FlashReady())
        return Fail("ReconfigureStartV2", "Couldn't reset ASMI.", 99);
    if (WriteCard(ConfigHandle, kFlashAddress, 0xFFFFFFFF) != 0)
        return Fail("ReconfigureStartV2", "Couldn't reset address block.", 99);
    for (uint32_t sector = 0; sector < kFlashSectorsPerSlot; ++sector) {
        const uint32_t address = base + sector * kFlashSectorBytes;
        if (address >= kFlashLimit) {
            tv::TraceError(Tracer, "[CardBaseUSB::ReconfigureStartV2] Address out of range. I: 0x%X. Index max: 0x%X",
                           address, kFlashLimit);
            return Error(102);
        }
        if (WriteCard(ConfigHandle, kFlashAddress, address) != 0
            || WriteCard(ConfigHandle, kFlashControl, kFlashErase) != 0)
            return Error(102);
        bool erased = false;
        for (uint32_t poll = 0; poll < 5001 && !erased; ++poll) {
            gPollWait.load()(100);
            uint32_t status = 0;
            if (ReadCard(ConfigHandle, kFlashControl, &status) != 0)
                return Error(102);
            erased = (status & kFlashErase) == 0;
        }
        if (!erased)
            return Error(102);
    }
    return 0;
}

tvErrorValue CardBaseUSB::ReconfigureStop()
{
    return FlashAllowed() ? 0 : Error(99);
}

tvErrorValue CardBaseUSB::ReconfigureReadV2(uint32_t offset, uint32_t* value, uint32_t image)
{
    if (!FlashAllowed())
        return Error(99);
    uint32_t address = 0;
    if (const tvErrorValue e = FlashAddress("ReconfigureReadV2", 1, image, offset, 4, address); e != 0)
        return e;
    if (value == nullptr)
        return Error(102);
    if (!FlashReady())
        return Fail("ReconfigureReadV2", "ASMI not ready for new command.", 99);
    if (WriteCard(ConfigHandle, kFlashAddress, address) != 0)
        return Fail("ReconfigureReadV2", "Couldn't write recon address.", 99);
    if (WriteCard(ConfigHandle, kFlashControl, 1) != 0)
        return Fail("ReconfigureReadV2", "Couldn't write recon read command.", 99);
    if (ReadCard(ConfigHandle, kFlashReadData, value) != 0)
        return Fail("ReconfigureReadV2", "Couldn't read recon value.", 99);
    return 0;
}

tvErrorValue CardBaseUSB::ReconfigureReadV3(uint32_t offset, uint8_t* block64, uint32_t image)
{
    if (!FlashAllowed())
        return Error(99);
    uint32_t packed = 0;
    if (PackedFirmwareVersion(packed) != 0 || packed <= kFirmwareForReadV3) {
        tv::TraceError(Tracer, "[CardBaseUSB::ReconfigureReadV3] Firmware ver: %u. Ver allowed: %u", packed,
                       kFirmwareForReadV3);
        return Error(127);
    }
    uint32_t address = 0;
    if (const tvErrorValue e = FlashAddress("ReconfigureReadV3", 1, image, offset, kFlashBlockBytes, address); e != 0)
        return e;
    if (block64 == nullptr)
        return Fail("ReconfigureReadV3", "Null pointer.", 102);
    if (!FlashReady())
        return Fail("ReconfigureReadV3", "ASMI not ready for new command.", 99);
    if (WriteCard(ConfigHandle, kFlashAddress, address) != 0)
        return Fail("ReconfigureReadV3", "Couldn't write recon address.", 99);
    if (WriteCard(ConfigHandle, kFlashControl, kFlashReadBlockCommand) != 0)
        return Fail("ReconfigureReadV3", "Couldn't write recon read command.", 99);
    if (tvUSBIoReadBlock(ConfigHandle, kFlashReadBlock, block64, kFlashBlockBytes, 1, 0, 0) != 0)
        return Fail("ReconfigureReadV3", "Couldn't read recon value.", 99);
    return 0;
}

tvErrorValue CardBaseUSB::ReconfigureWriteV2(uint32_t offset, const uint8_t* block64, uint32_t image)
{
    if (!FlashAllowed())
        return Error(99);
    uint32_t address = 0;
    if (const tvErrorValue e = FlashAddress("ReconfigureWriteV2", 1, image, offset, kFlashBlockBytes, address); e != 0)
        return e;
    if (block64 == nullptr)
        return Error(102);
    if (!FlashReady())
        return Fail("ReconfigureWriteV2", "ASMI not ready for new command.", 99);
    if (tvUSBIoWriteBlock(ConfigHandle, kFlashWriteBlock, block64, kFlashBlockBytes, 1, 0, 0) != 0)
        return Fail("ReconfigureWriteV2", "Couldn't write data block.", 99);
    if (WriteCard(ConfigHandle, kFlashAddress, address) != 0)
        return Fail("ReconfigureWriteV2", "Couldn't write address for data block.", 99);
    if (WriteCard(ConfigHandle, kFlashControl, kFlashWriteBlockCommand) != 0)
        return Fail("ReconfigureWriteV2", "Couldn't write recon write block command.", 99);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Raw memory access

tvErrorValue CardBaseUSB::MemoryAccess(const MemoryAccessRecord& access, void*, const void* writeData, void* readBuffer)
{
    if ((OpenFlags & (kOpenMemory | kOpenFlashAndMemory)) == 0)
        return Error(99);
    if (access.width != 4)
        return Error(106);
    if (access.area > 5 || (access.direction != 1 && access.direction != 2))
        return Error(102);
    if (access.offset % 4 != 0 || access.length % 4 != 0)
        return Error(102);
    const bool read = access.direction == 1;
    if ((read ? readBuffer : writeData) == nullptr)
        return Error(102);
    const uint32_t space = 1u << access.area;
    for (uint64_t done = 0; done < access.length;) {
        const uint32_t chunk = uint32_t(std::min<uint64_t>(kMemoryChunkBytes, access.length - done));
        const uint64_t offset = uint64_t(access.offset) + done;
        if (offset > UINT32_MAX)
            return Error(99);
        const tvErrorValue e = read
                                 ? tvUSBIoReadBlock(ConfigHandle, uint32_t(offset),
                                                    static_cast<uint8_t*>(readBuffer) + done, chunk, space, 0, 0)
                                 : tvUSBIoWriteBlock(ConfigHandle, uint32_t(offset),
                                                     static_cast<const uint8_t*>(writeData) + done, chunk, space, 0, 0);
        if (e != 0)
            return Error(99);
        done += chunk;
    }
    return 0;
}

} // namespace tvb
