// The USB card: construction, open, initialisation and close, the removal watch and reception.
// Its other operations are in CardBaseUSBOperations.cpp, flash, images and raw memory access in
// CardBaseUSBFlash.cpp.

#include "cardapi/cards/CardBaseUSB.h"

#include "cardapi/cards/CardBaseUSBRegisters.h"
#include "cardapi/cards/FTDI_ApiWrap.h"
#include "cardapi/cards/FamilyOutage.h"
#include "cardapi/core/Tracer.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace tvb {

using namespace usbcard;

// The state owns the filter lists, so each is released here with delete[], which requires arrays
// from new[]. The loop takes the pointers by reference, so nulling changes the array itself and
// not a copy; an entry that is already null is harmless to delete.
USBCardState::~USBCardState()
{
    for (uint32_t*& list : Filter.list) {
        delete[] list;
        list = nullptr;
    }
}

// Scans the whole controller array, not just the number of controllers the card reports, and stops
// at the first one whose monitoring is nonzero.
bool USBCardState::IsAnyCANMonitoringStarted() const
{
    return std::any_of(std::begin(Can), std::end(Can), [](const CanController& c) { return c.monitoring != 0; });
}

// All USB cards share the one D2XX wrapper instance; the card only keeps a pointer to it. Whether
// the library loaded is checked in Open, where an error can be returned.
CardBaseUSB::CardBaseUSB() : Ftdi(&FTDI_ApiWrap::Instance()) {}

CardBaseUSB::CardBaseUSB(const CardDescriptor& descriptor) : CardBase(descriptor), Ftdi(&FTDI_ApiWrap::Instance()) {}

CardBaseUSB::~CardBaseUSB()
{
    // The qualified name makes it plain that this class's Close runs: during destruction a virtual
    // call would not reach a derived override anyway.
    CardBaseUSB::Close();
}

// Traces the text under the operation's name and turns the code into the return value, so a
// failing step is one return statement. The text goes through "%s", so a percent sign in it is not
// read as a format.
tvErrorValue CardBaseUSB::Fail(const char* operation, const char* text, int32_t code) const
{
    tv::TraceError(Tracer, "[CardBaseUSB::%s] %s", operation, text);
    return Error(code);
}

// ---------------------------------------------------------------------------------------------
// Open, Init, Close

namespace {

// A channel held by another program, or a card pulled out meanwhile, is what the device list
// already tells; any other refusal keeps every USB card away, and would do so in silence.
void ReportRefusedChannel(tv::Tracer* log, tv::ftd::Status status)
{
    if (status == tv::ftd::DeviceInUse || status == tv::ftd::DeviceNotFound)
        return;
    ReportUnreachable(CardFamily::Usb, log, "CardBaseUSB::Open",
                      tv::FormatString("the D2XX library refuses to open their channels (FT_OpenEx status 0x%08X)",
                                       status));
}

} // namespace

// Opens both channels, sets them up, optionally reads the card information and starts the removal
// watch. The third parameter is ignored here. The receive thread does not start yet; that is left
// to Init.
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
    // One open handle is enough to refuse: opening again would overwrite it and lose the only way
    // to close it.
    if (ConfigHandle != nullptr || DataHandle != nullptr) {
        tv::TraceInfo(log, "[CardBaseUSB::Open] Device is already opened.");
        return Error(110);
    }
    // The two channels of one device are told apart by a letter after the serial number: path "X1"
    // opens "X1A" for register access and "X1B" for the packet stream.
    const std::string a = devicePath + "A", b = devicePath + "B";
    if (const auto s = Ftdi->Call<Entry::FT_OpenEx>(a.c_str(), tv::ftd::OpenBySerialNumber, &ConfigHandle); s != 0) {
        // Nulled because a handle other than null counts as open: a later Open would be answered
        // with 110, and Close would use it.
        ConfigHandle = nullptr;
        tv::TraceError(log, "[CardBaseUSB::Open] FT_OpenEx failed with 0x%08X for Config channel.", s);
        ReportRefusedChannel(log, s);
        return Error(99);
    }
    if (const auto s = Ftdi->Call<Entry::FT_OpenEx>(b.c_str(), tv::ftd::OpenBySerialNumber, &DataHandle); s != 0) {
        // Nulled before Close, so that Close releases only the config channel, which did open.
        DataHandle = nullptr;
        Close();
        tv::TraceError(log, "[CardBaseUSB::Open] FT_OpenEx failed with 0x%08X for Data channel.", s);
        ReportRefusedChannel(log, s);
        return Error(99);
    }
    if (const tvErrorValue e = initFTDI(); e != 0) {
        Close();
        return e;
    }
    // The card information is optional: with a null pointer the query is skipped. When it is
    // wanted, failing to read it undoes the whole open.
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
    // Signals left from an earlier open must be gone before the watch starts. Event 0 would make
    // it hand back a working card, event 1 would end it at once.
    RxThreadError[0].reset();
    RxThreadError[1].reset();
    if (!Watch.Start([this] { WaitForDeleteObject(this); })) {
        tv::TraceError(log, "[CardBaseUSB::Open] create m_WaitForDeleteObjectThread unsuccessfully.");
        return Error(99);
    }
    tv::TraceInfo(log, "[CardBaseUSB::Open] create m_WaitForDeleteObjectThread ID: %0X",
                  CardWatch::Number(Watch.Id()));
    TriggerForm = kTriggerFormNone;
    return 0;
}

// Prepares the freshly opened channels. Only the config channel is purged here; Init purges the
// data channel right before the receive thread starts to read it.
tvErrorValue CardBaseUSB::initFTDI()
{
    if (ConfigHandle == nullptr || DataHandle == nullptr)
        return Error(104);
    // D2XX takes the read time-out first, then the write time-out, both in milliseconds: a
    // register read gives up after 100 ms, a write after 25 ms.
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
    // Requests USB transfers of 4096 bytes towards the host for the packet stream; D2XX wants a
    // multiple of 64, and 4096 is 64 times 64.
    if (const auto s = Ftdi->Call<Entry::FT_SetUSBParameters>(DataHandle, 4096u, 0u); s != 0)
        return Fail("initFTDI", tv::FormatString("FT_SetUSBParameters failed with 0x%08X for data channel.", s).c_str(),
                    99);
    if (const tvErrorValue e = purgeFTDI(ConfigHandle); e != 0) {
        tv::TraceError(Tracer, "[CardBaseUSB::initFTDI] Couldn't purge queues for config channel.");
        return e;
    }
    return 0;
}

// Empties both queues of one channel. The driver's IN task is stopped around the purge, so that it
// does not refill the receive queue while that is being emptied.
tvErrorValue CardBaseUSB::purgeFTDI(tv::ftd::Handle channel)
{
    if (channel == nullptr) {
        tv::TraceInfo(Tracer, "[CardBaseUSB::purgeFTDI] USB channel handle is NULL.");
        return Error(104);
    }
    // Repeats the call without a pause until it returns 0, at most 100000 times. The last status
    // is dropped, so the failure texts name only the channel.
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

// Reads the firmware version once and gives it in two forms: packed for comparing versions, and on
// request the raw register word. On a failed read neither output is touched and the transport's
// error is passed on.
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

// Brings an open card to a known idle state and starts reception. It may run again on the same
// open card: the hardware steps repeat, while the ring and the decoder of the first run are kept.
// The first failing step ends it, and earlier steps are not undone.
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
    // Bit 0 of the mode word tells that the application firmware runs. Without it the registers
    // used below are not to be relied on, so the caller gets 126, the code for a needed firmware
    // update.
    if ((mode & 1) == 0)
        return Fail("Init", "Initialization failed! Firmware updated required.", 126);

    // 2. Firmware version and controller counts.
    uint32_t firmware = 0, packed = 0, counts = 0;
    // From here a failed register access is reported as 99; the transport's own code survives only
    // in the trace text.
    if (const tvErrorValue e = PackedFirmwareVersion(packed, &firmware); e != 0)
        return Fail("Init", tv::FormatString("Couldn't get firmware version. ec: 0x%X", e).c_str(), 99);
    if (const tvErrorValue e = ReadCard(h, kCounts, &counts); e != 0)
        return Fail("Init", tv::FormatString("Couldn't get possible CCs. ec: 0x%X", e).c_str(), 99);
    const uint32_t flexray = CountsOf(counts).flexRay;
    const uint32_t can = CountsOf(counts).can;

    // 3.
    State.ContinueOnPacketOverflow = 0;
    tv::TraceDebug(Tracer, "[CardBaseUSB::Init] 0x0603000c <= helper.ulFirmwareVersion");
    // The comparison includes equality: a card exactly at kFirmwareFor64Bit is refused too, and
    // only a higher packed version goes on.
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
        // Writes one command to SUCC1 of the current controller. That the write succeeded does not
        // mean the command was accepted, so each command is followed by polling.
        const auto command = [&](uint32_t chi, const char* failure) {
            return tvUSBIoWriteDwordBar1(h, kSucc1, chi, kKindFlexRay, cc) == 0 ? 0 : Fail("Init", failure, 99);
        };
        // Reads CCSV up to the given number of times and compares its low six bits, the protocol
        // state, with the wanted one. There is no pause between reads, so the bound is a count and
        // not a time. A failed read gives 99, a state not reached 107.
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
        // The order follows the E-Ray state machine: FREEZE leads to HALT from a running state,
        // CONFIG leads from HALT to DEFAULT_CONFIG, and CLEAR_RAMS is accepted only in a
        // configuration state. Each state is confirmed before the next command is sent.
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
        // Clearing the message RAMs takes time, during which SUCC1 shows its busy bit. Up to 15
        // reads wait for it to drop; the next command would otherwise meet a busy controller.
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
            // Register, start value and failure text stand together, so one loop can write them
            // all. The filter channels start at 3, both low bits set, while the transmit channels
            // start at 0, none set.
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
        // One bit for the whole card, so it is cleared once between the two controller loops and
        // is already off when SUCC1 is written.
        if (SetCardBits(h, kAsyncMode, 1, false) != 0)
            return Fail("Init", "Couldn't reset FlexRay async mode.", 99);
        for (uint32_t cc = 0; cc < flexray; ++cc)
            if (tvUSBIoWriteDwordBar1(h, kSucc1, 0x0C401001, kKindFlexRay, cc) != 0)
                return Fail("Init", "Couldn't set config mode.", 99);
    }

    // 7. D_CAN message RAMs and the card's CAN transmit FIFOs.
    for (uint32_t cc = 0; cc < can; ++cc) {
        // The controller clears RAMINIT itself when its message RAM is initialised. The loop below
        // therefore reads the same bit back, at most 15 times, and answers 107 if it stays set.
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
        // Compares the raw register word, not the packed version used for the 64-bit check. Older
        // firmware skips the block, so the FIFO register is not accessed there.
        if (firmware >= kFirmwareWithTxFifo) {
            uint32_t fifo = 0;
            // Clears bit 31 first and the low byte in a second read and write: 0x80000105 becomes
            // 0x00000105, then 0x00000100. The other bits are kept.
            if (tvUSBIoRead(h, kCanTxFifo, &fifo, 2, kKindCan, cc) != 0
                || tvUSBIoWriteDwordBar1(h, kCanTxFifo, fifo & ~0x80000000u, kKindCan, cc) != 0)
                return Fail("Init", "Couldn't reset CAN transmit FIFO.", 99);
            // Changed only after the card has accepted the first write, so the recorded state does
            // not claim a reset that failed.
            State.Can[cc].txFifoConfigured = 0;
            if (tvUSBIoRead(h, kCanTxFifo, &fifo, 2, kKindCan, cc) != 0
                || tvUSBIoWriteDwordBar1(h, kCanTxFifo, fifo & ~0xFFu, kKindCan, cc) != 0)
                return Fail("Init", "Couldn't reset CAN transmit FIFO message object.", 99);
        }
    }

    // 8. An initialisation after the first finds the receive thread reading the data channel: it
    // stops and the ring starts over before the purge, as at the receive-path restart, so no
    // record the purge cuts short stays at the ring's head.
    if (Ring) {
        // If the thread cannot be stopped, Init returns before touching the ring, since the thread
        // may still be writing to it.
        if (RxThread.stopThread() != 0)
            return Fail("Init", "Couldn't stop USB receive thread.", 107);
        Ring->Reset();
        RxThread.SetOverflow(false);
    }
    if (const tvErrorValue e = purgeFTDI(DataHandle); e != 0) {
        tv::TraceError(Tracer, "[CardBaseUSB::initFTDI] Couldn't purge queues for config channel.");
        return e;
    }

    // 9. One ring and one receive thread for the life of the open card; after the purge of a
    // later initialisation the thread starts again on the same ring.
    std::unique_ptr<ReceiveRing> fresh;
    // The new ring stays in a local until the receive thread runs. If a step before that fails, it
    // is freed on return, Ring stays null and the next Init begins as a first one.
    if (!Ring) {
        fresh = std::make_unique<ReceiveRing>();
        if (!fresh->Allocate())
            return Error(103);
        RxThread.SetErrorEvent(&RxThreadError[0]);
    }
    // The thread gets a plain pointer. Moving the ring into the member afterwards does not change
    // its address, so the pointer stays valid.
    if (const tvErrorValue e = RxThread.startThread(DataHandle, fresh ? fresh.get() : Ring.get()); e != 0) {
        tv::TraceError(Tracer, "[CardBaseUSB::Init] Run USB Read Thread unsuccessfully. m_HandleData:0x%X",
                       HandleNumber(DataHandle));
        return e;
    }
    tv::TraceInfo(Tracer, "[CardBaseUSB::Init] Run USB Read Thread successfully. m_HandleData:0x%X",
                  HandleNumber(DataHandle));
    if (fresh) {
        // The ring must be in its member before the decoder is built on it. On later runs both
        // objects remain, and the decoder goes on with the same ring.
        Ring = std::move(fresh);
        Decoder = std::make_unique<PacketDecoder>(
            *Ring, State.Filter, TxBufferIds{BufferIdTable(State.Buffers), BufferIdTable(State.SelfSyncBuffers)});
    }

    // 10.
    Initialised = 1;
    return 0;
}

// Carries on after a failure so that every resource is released, and returns the last error
// recorded. It also serves Open's error paths and the destructor, so it accepts a card with one
// channel, no ring or no watch. A second call finds null handles and skips the device steps.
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
        // The reset bit is written without the start bit, unlike in Init, so the card is not told
        // to run again. It has to precede FT_Close, as it travels over the same handle.
        if (WriteCard(ConfigHandle, kCardControl, kGidxFirmwareReset) != 0) {
            tv::TraceError(Tracer, "[CardBaseUSB::Close] Couldn't reset firmware.");
            last = Error(107);
        }
        if (const auto s = Ftdi->Call<Entry::FT_Close>(ConfigHandle); s != 0) {
            tv::TraceError(Tracer, "[CardBaseUSB::Close] FT_Close failed with 0x%08X for Config channel.", s);
            last = Error(107);
        }
        // Nulled even if FT_Close failed: the handle is not used or closed again, and a later Open
        // is not refused with 110.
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

void CardBaseUSB::WaitForDeleteObject(CardBaseUSB* card)
{
    // Copied to a local at the start, so the trace lines need no further access to the card for
    // it.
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
    // Settles the race with Close: either the watch claims the hand-back here or Close has already
    // told it to end, and only a successful claim goes on to the release.
    if (!card->Watch.HandBack())
        return; // Close got there first and ends this thread.
    tv::TraceError(tracer, "[CardBaseUSB::WaitForDeleteObject] Receive Thread Error.");
    tv::TraceInfo(tracer, "[CardBaseUSB::WaitForDeleteObject] close card.");
    // The release only queues the hand-back; the card layer deletes the card later on its own
    // thread, under the card's lock. Nothing of the card is touched after it.
    if (CardRelease* const release = card->Release)
        release->cleanUpSpecificCommonHelper(card, kReleaseUsbReceiveThread);
}

// Ends the watch and waits for it, so that no thread still uses the card when Close goes on.
// Without a running watch, as after an Open that failed early, it does nothing.
void CardBaseUSB::ShutdownWatchThread()
{
    if (!Watch.Running())
        return;
    // True when the watch still has to be woken. If it has already claimed the hand-back it is on
    // its way out, and joining it is enough.
    if (Watch.TellToEnd()) {
        tv::TraceDebug(Tracer, "[CardBaseUSB::Close]set event m_EventRxThreadError[1].");
        RxThreadError[1].set();
    }
    Watch.Join();
}

// ---------------------------------------------------------------------------------------------
// Receive

tvErrorValue CardBaseUSB::Receive(tvPacket** list)
{
    if (list == nullptr)
        return Error(102);
    *list = nullptr;
    // The decoder exists from the first successful Init until Close, so a card that is open but
    // not initialised is also answered with 99.
    if (!Decoder)
        return Fail("Receive", "Device is not opened.", 99);
    return Decoder->Receive(list);
}

// Empties the whole path from card to ring and starts it again without closing the device. On
// failure the result names the step, 1 to 11, with its error and text, and what earlier steps
// changed stays changed; a failure after step 2 leaves the receive thread stopped.
ReceivePathRestart CardBaseUSB::RestartReceivePath()
{
    ReceivePathRestart r;
    // Fills the shared result and returns a copy, so a failure after step 4 still carries
    // notificationWasOn.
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
    // 4. A failed register access answers with the transport's value.
    uint32_t notification = 0;
    if (const tvErrorValue e = ReadCard(ConfigHandle, kNotification, &notification); e != 0)
        return fail(4, e, "Couldn't get driver notification.");
    // Bit 31 is the on switch: 0x80000064 is recorded as on and written back as 0x00000064, which
    // keeps the other bits. Notification stays off at the end; the caller learns from the flag
    // that it was on.
    r.notificationWasOn = (notification & 0x80000000u) != 0;
    if (const tvErrorValue e = WriteCard(ConfigHandle, kNotification, notification & ~0x80000000u); e != 0)
        return fail(4, e, "Couldn't reset driver notification.");
    // 5.
    const auto send = [&](uint8_t byte) {
        uint32_t written = 0;
        return Ftdi->Call<Entry::FT_Write>(DataHandle, static_cast<void*>(&byte), 1u, &written) == 0 && written == 1;
    };
    // Idles the stream before the firmware reset and the purge; the matching 'R' follows only once
    // the queues are empty, so no old data is mixed with the new.
    if (!send('I'))
        return fail(5, Error(99), "Couldn't Idle data channel.");
    // 6.
    uint32_t gidx = 0;
    // Read before the reset, because the next write replaces the whole register and drops the
    // continue bit. Step 8 puts back just that bit beside the start bit.
    if (const tvErrorValue e = ReadCard(ConfigHandle, kCardControl, &gidx); e != 0)
        return fail(6, e, "Couldn't read continue-bit.");
    // 7.
    if (const tvErrorValue e = WriteCard(ConfigHandle, kCardControl, kGidxFirmwareReset); e != 0)
        return fail(7, e, "Couldn't reset firmware.");
    // 8.
    if (const tvErrorValue e = WriteCard(ConfigHandle, kCardControl, kGidxStart | (gidx & kGidxContinue)); e != 0)
        return fail(8, e, "Couldn't write GIDX register.");
    // 9.
    if (const tvErrorValue e = purgeFTDI(DataHandle); e != 0)
        return fail(9, e, "Couldn't purge queues for config channel.");
    // 10.
    if (!send('R'))
        return fail(10, Error(99), "Couldn't Run data channel.");
    // 11.
    RxThread.SetOverflow(false);
    // Started on the existing ring, which was emptied in step 3, so the decoder built by Init
    // remains usable.
    if (const tvErrorValue e = RxThread.startThread(DataHandle, Ring.get()); e != 0)
        return fail(11, e, "Run USB Read Thread unsuccessfully.");
    return r;
}

} // namespace tvb
