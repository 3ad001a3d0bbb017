/*
 * Assembles the card and routes register accesses, bus events and test hooks to its parts. The
 * constructor loads the stored state, builds controllers and buses once and ends with
 * powerCycle(), which also serves to restart them. An access first moves model time forward, then
 * passes fault injection and address decoding to reach the part that owns the offset. Callbacks
 * from buses and controllers fire while the scheduler advances and feed records, triggers and CAN
 * readout; the interrupt line is worked out afresh afterwards. Calls nest under one mutex, as
 * pump() does into advanceTo(), so it has to be recursive.
 */
#include "sim/card/SimCard.h"

#include "sim/card/BitField.h"

#include "protocol/CardModels.h"

#include <algorithm>
#include <utility>

namespace sim {

using namespace CardReg;

// A write that follows a command without waiting must meet the busy bit the command set.
static_assert(kPciRegisterAccess.writeNs < ERayTime::kChiCommandNs
              && kPciRegisterAccess.writeNs < DCan::kInterfaceTransferNs);

SimCard::SimCard(const CardDescription& description, const platform::Clock& clock, SimCardOptions options)
    : description_(description),
      clock_(clock),
      maxCatchUpNs_(options.maxCatchUpNs),
      persistence_(description_, options),
      registers_(description_, scheduler_, *this),
      records_(description_, scheduler_, registers_, faults_, parts_),
      canReadout_(scheduler_, parts_),
      triggers_(scheduler_, registers_, parts_, records_)
{
    access_ = options.registerAccess.value_or(description_.family == CardFamily::Usb ? kUsbRegisterAccess
                                                                                     : kPciRegisterAccess);
    // Model time starts at the clock's present before any part can schedule events; otherwise the
    // first access would have to catch up from zero.
    scheduler_.advanceTo(clock_.nowNs());
    const bool freshFlash = persistence_.freshFlash();
    parts_.flash = std::make_unique<Flash>(scheduler_, description_.flashBytes, persistence_.flashFile());
    parts_.flash->setViolations(&violations_);
    if (freshFlash)
        seedImages();
    const CardPersistence::State state = persistence_.load(description_.bootSlot);
    registers_.setUserCardId(state.userCardId);
    // A stored slot the card does not have becomes 0: with 4 slots, a stored 5 turns into 0 while
    // 3 stays.
    uint32_t selected = state.selectedSlot;
    if (description_.slots.slots == 0 || selected >= description_.slots.slots)
        selected = 0;
    // Running and selected slot are the same for the moment. powerCycle() below replaces this
    // table after checking that the slot holds an image.
    parts_.imageTable =
        std::make_unique<ImageTable>(*parts_.flash, description_.slots, selected, selected, imageTableReports());
    parts_.imageTable->setTiming(&scheduler_, &violations_);
    // Has to come before powerCycle(), which resets and starts what is built here. It may run just
    // once, since it appends to the part lists.
    buildParts();
    powerCycle();
}

SimCard::~SimCard()
{
    std::lock_guard lock(mutex_);
    // The buses stop while the controllers attached to them still exist.
    for (auto& bus : parts_.flexrayBuses)
        bus->stop();
    for (auto& bus : parts_.canBuses)
        bus->stop();
    parts_.flash->flush();
}

// A new flash holds the images the description lists: each slot starts with its type and version word.
void SimCard::seedImages()
{
    for (const ImageDescription& image : description_.images) {
        const uint32_t base = description_.slots.base(image.slot);
        parts_.flash->programWord(base + kImageTypeOffset, image.typeWord);
        parts_.flash->programWord(base + kImageVersionOffset, image.versionWord);
    }
    parts_.flash->flush();
}

// The PCI family's image table (the PMC II card's) reports the selection the card starts from, the
// USB card's the image it runs.
ImageTable::Reports SimCard::imageTableReports() const
{
    return description_.family == CardFamily::Pci ? ImageTable::Reports::SelectedSlot
                                                  : ImageTable::Reports::RunningSlot;
}

void SimCard::saveState() const
{
    // Stores the selected slot, not the running one. The two differ after a fallback to slot 0,
    // and the selection has to survive that.
    persistence_.save({registers_.userCardId(), parts_.imageTable->selectedSlot()});
}

void SimCard::buildParts()
{
    const bool selfSync = description_.selfSync > 0;
    for (uint32_t i = 0; i < description_.flexray; ++i) {
        // A controller without a bus description gets a default one: with two controllers and one
        // description there are still two buses.
        const FlexRayClusterDescription cluster =
            i < description_.flexrayBuses.size() ? description_.flexrayBuses[i] : FlexRayClusterDescription{};
        // Of several blocks the first alone can have self-synchronisation.
        parts_.flexray.push_back(
            std::make_unique<FlexRayControllerBlock>(scheduler_, selfSync && i == 0, &violations_));
        auto bus = std::make_unique<FlexRayBus>(scheduler_, cluster.timing);
        for (const RemoteFlexRayFrame& frame : cluster.frames)
            bus->addNode(frame);
        // The bus gets a plain pointer; parts_ keeps ownership, so the controller has to live as
        // long as the bus uses it.
        bus->attach(parts_.flexray.back().get());
        bus->setObserver([this, i](const FlexRayBusEvent& e) { records_.flexRayEvent(i, e); });
        // The cycle record goes out before the triggers look at the cycle, so it precedes any
        // trigger record made for that cycle.
        bus->setCycleObserver([this, i](uint32_t cycle, uint64_t startNs) {
            records_.cycleStarted(i, cycle);
            triggers_.cycleRan(i, cycle, startNs);
        });
        parts_.flexrayBuses.push_back(std::move(bus));
    }
    for (uint32_t j = 0; j < description_.can; ++j) {
        const CanBusDescription busDescription =
            j < description_.canBuses.size() ? description_.canBuses[j] : CanBusDescription{};
        parts_.can.push_back(std::make_unique<DCanController>(scheduler_, &violations_));
        auto bus = std::make_unique<CanBus>(scheduler_, busDescription.bitrate);
        bus->setSilentNodes(busDescription.silentNodes);
        for (const RemoteCanFrame& frame : busDescription.frames)
            bus->addNode(frame);
        bus->attach(parts_.can.back().get());
        bus->setObserver([this, j](const CanBusEvent& e) {
            // A storedIn of 0 means there is nothing to read out, but the event still goes to the
            // records, which also report errors and sent frames.
            if (e.storedIn != 0)
                canReadout_.stored(j, e.storedIn);
            records_.canEvent(j, e);
        });
        parts_.canBuses.push_back(std::move(bus));
    }
}

void SimCard::powerCycle()
{
    std::lock_guard lock(mutex_);
    parts_.flash->flush();
    // Refers to the table that is replaced below, so it must not be used after that assignment.
    ImageTable& table = *parts_.imageTable;
    uint32_t slot = table.selectedSlot();
    // A slot without an image's header (erased, or written without its first words) does not start:
    // the card falls back to its factory image.
    if (slot != 0 && !table.holdsImage(slot))
        slot = 0;
    // The selection is carried over unchanged. If slot 3 is selected but erased, the card runs
    // slot 0 and still has 3 as its selection.
    parts_.imageTable = std::make_unique<ImageTable>(*parts_.flash, description_.slots, slot, table.selectedSlot(),
                                                     imageTableReports());
    parts_.imageTable->setTiming(&scheduler_, &violations_);
    // The version comes from the header of the running image. The description's version stands in
    // when the card has no slots or when even slot 0 holds no image.
    const uint32_t firmware = description_.slots.slots == 0 || !parts_.imageTable->holdsImage(slot)
                                ? description_.firmwareVersion
                                : parts_.imageTable->versionWord(slot);
    registers_.setFirmwareVersion(firmware);
    // The older PCI cards gained the second flash interface with the DMA generation; block reads
    // came one generation later everywhere.
    const bool olderPci = description_.family == CardFamily::Pci && description_.type != tv::card::kPmcII;
    const bool pci = description_.family == CardFamily::Pci;
    // The first argument is the second interface, the second is block reads. USB cards have both
    // at any version. A PMC II has the second interface at any version too, but as a PCI card it
    // still needs kTimestampSource for block reads.
    parts_.flash->setInterfaces(!olderPci || firmware >= tv::firmware::kDmaReception,
                                !pci || firmware >= tv::firmware::kTimestampSource);

    for (uint32_t i = 0; i < parts_.flexray.size(); ++i) {
        parts_.flexray[i]->reset();
        ERay& eray = parts_.flexray[i]->eray();
        eray.onPocChange = [this, i](Poc from, Poc to) { eRayStateChanged(i, from, to); };
        eray.onInterruptFlags = [this, i] { eRayLinesChanged(i); };
        eray.onError = [this, i](uint32_t eirBits) { triggers_.errorRaised(i, eirBits); };
        // The bus starts after the handlers are in place, so they see its first events.
        parts_.flexrayBuses[i]->start();
    }
    canReadout_.reset();
    for (uint32_t j = 0; j < parts_.can.size(); ++j) {
        parts_.can[j]->reset();
        parts_.canBuses[j]->start();
    }
    // The registers go first, because records_.reset() takes the record layout from them.
    registers_.reset();
    records_.reset();
    triggers_.reset();
    // Called from the timer packet event, after its trigger record has been handed over.
    records_.onTimerPacket = [this] {
        registers_.raiseCause1(Cause1Bits::TimerPacket);
        updateInterrupt();
    };
    // With no line remembered as high, the next one to go high counts as a rising edge.
    lastLines_.assign(parts_.flexray.size(), 0);
    updateInterrupt();
}

void SimCard::eRayLinesChanged(uint32_t flexray)
{
    // While the constructor runs the first powerCycle(), lastLines_ is still empty and calls end
    // here. The limit of 4 bounds the index into the cause tables.
    if (flexray >= lastLines_.size() || flexray >= 4)
        return;
    const uint32_t lines = parts_.flexray[flexray]->eray().interruptLines();
    const uint32_t rising = lines & ~lastLines_[flexray];
    lastLines_[flexray] = lines;
    if (rising & 1)
        registers_.raiseCause1(Cause1Bits::Line0[flexray]);
    if (rising & 2)
        registers_.raiseCause1(Cause1Bits::Line1[flexray]);
    if (rising)
        updateInterrupt();
}

void SimCard::eRayStateChanged(uint32_t flexray, Poc from, Poc to)
{
    // The status record goes to the sink before the cause can raise the interrupt, so it is there
    // when the driver reacts.
    records_.pocChanged(flexray, from, to);
    triggers_.pocChanged(flexray, from, to);
    // Cause kind 1 goes with the status record, so only while the card captures the controller.
    if (description_.family == CardFamily::Pci && flexray < 4 && registers_.flexrayReceptionOn(flexray)) {
        registers_.raiseCause1(Cause1Bits::StateChange[flexray]);
        updateInterrupt();
    }
}

uint64_t SimCard::now() const
{
    std::lock_guard lock(mutex_);
    // Gives model time as it stands, without catching up with the clock.
    return scheduler_.now();
}

void SimCard::pump()
{
    std::lock_guard lock(mutex_); // the target and the run to it, as one step
    advanceTo(catchUpTarget());
}

// Works out how far the model may run now and books the delay. With a limit of 10 ms and the model
// 12 ms behind, worstNs takes in the full 12 ms, 2 ms are added to the skipped time and the target
// is 10 ms ahead. A limit of 0 means no limit.
uint64_t SimCard::catchUpTarget()
{
    const uint64_t target = clockNow();
    const uint64_t modelNow = scheduler_.now();
    // An access can push the model ahead of the clock through its cost. Model time then waits for
    // the clock instead of going back.
    if (target <= modelNow)
        return modelNow;
    const uint64_t behind = target - modelNow;
    lag_.worstNs = std::max(lag_.worstNs, behind);
    if (maxCatchUpNs_ == 0 || behind <= maxCatchUpNs_)
        return target;
    const uint64_t skipped = behind - maxCatchUpNs_;
    lag_.skippedNs += skipped;
    skippedNs_.fetch_add(skipped, std::memory_order_acq_rel);
    return modelNow + maxCatchUpNs_;
}

SimCard::Lag SimCard::lagSinceLastLook()
{
    std::lock_guard lock(mutex_);
    // Returns the figures and clears them in one step, so a delay is reported once. The running
    // total in skippedNs_ is left alone.
    return std::exchange(lag_, Lag{});
}

// Goes to the given time without the catch-up limit; a time already past changes nothing in the
// model's clock. The line is checked again after the run for causes raised without a check of
// their own.
void SimCard::advanceTo(uint64_t tNs)
{
    std::lock_guard lock(mutex_);
    scheduler_.advanceTo(tNs);
    updateInterrupt();
}

void SimCard::setRecordSink(RecordSink* sink)
{
    std::lock_guard lock(mutex_);
    records_.setSink(sink);
}

void SimCard::setRegisterOverride(CardRegisterOverride* handler)
{
    std::lock_guard lock(mutex_);
    override_ = handler;
}

void SimCard::setInterruptListener(std::function<void(bool)> listener)
{
    std::lock_guard lock(mutex_);
    // The present level is not reported on setting; the first call comes with the next change. The
    // listener runs with the mutex held, so it must not wait for another thread that needs the
    // card.
    interruptListener_ = std::move(listener);
}

void SimCard::setReceiveResetListener(std::function<void()> listener)
{
    std::lock_guard lock(mutex_);
    receiveResetListener_ = std::move(listener);
}

RecordLayout SimCard::recordLayout() const
{
    return registers_.recordLayout();
}

uint32_t SimCard::timestampUs() const
{
    return registers_.timestampUs();
}

uint32_t SimCard::cause1() const
{
    return registers_.cause1();
}

bool SimCard::interruptAsserted() const
{
    std::lock_guard lock(mutex_);
    // An absent card drives no line, even if a cause is still set.
    return present() && (cause1() & Cause1Bits::Line) != 0;
}

void SimCard::updateInterrupt()
{
    // Reports changes of level, not each cause: a second cause raised while the line is already
    // high makes no call.
    const bool asserted = present() && (cause1() & Cause1Bits::Line) != 0;
    if (asserted != lastInterrupt_) {
        // Stored before the call, so a listener that accesses the card and comes back here does
        // not get the same level twice.
        lastInterrupt_ = asserted;
        if (interruptListener_)
            interruptListener_(asserted);
    }
}

// ---- what the card registers set off -----------------------------------------------------

bool SimCard::timer0Raised(uint32_t flexray) const
{
    // An index the card does not have reads as not raised; the range test has to come first to
    // guard the lookup.
    return flexray < parts_.flexray.size() && (parts_.flexray[flexray]->eray().sir() & ERayField::Sir::Ti0);
}

void SimCard::receivePathReset()
{
    if (receiveResetListener_)
        receiveResetListener_();
}

void SimCard::controllersReset(uint32_t flexrayMask, uint32_t canMask)
{
    // Bit i of a mask stands for controller i, so a FlexRay mask of 2 resets the second one alone.
    // Bits beyond the controllers present have no effect.
    for (uint32_t i = 0; i < parts_.flexray.size(); ++i)
        if (flexrayMask & (1u << i))
            parts_.flexray[i]->reset();
    for (uint32_t j = 0; j < parts_.can.size(); ++j)
        if (canMask & (1u << j))
            parts_.can[j]->reset();
    // Readouts noted for the controllers just reset are dropped as well.
    canReadout_.forget(canMask);
}

// ---- register access ---------------------------------------------------------------------

void SimCard::beginAccess(uint64_t costNs)
{
    // An access takes at least its cost in model time, even when the clock stands still, so a loop
    // polling a busy bit gets to its end. With model and clock at 1000 ns and a cost of 500 the
    // access happens at 1500; if the clock then shows 1200, the next one happens at 2000.
    scheduler_.advanceTo(std::max(catchUpTarget(), scheduler_.now() + costNs));
}

// Returns false, with value untouched, when the access is made to fail. An absent card is no
// failure: the read succeeds with all ones, as on a PCI bus where no device answers.
bool SimCard::read(Space space, uint32_t offset, uint32_t& value)
{
    std::lock_guard lock(mutex_);
    beginAccess(access_.readNs);
    if (!faults_.countAccess())
        return false;
    // Registers are 32 bits wide, so the low two address bits are dropped: 0x13 reads the word at
    // 0x10.
    offset &= ~3u;
    // Scripted values come before the presence test, so a test can script reads of an absent card
    // too.
    if (const auto scripted = faults_.takeScriptedRead(space, offset))
        value = *scripted;
    else if (!present())
        value = 0xFFFFFFFF;
    else if (space == Space::Card)
        value = offset < kCardWindowBytes ? readCard(offset) : 0xFFFFFFFF;
    else
        value = offset < kControllerWindowBytes ? readControllers(offset) : 0xFFFFFFFF;
    // Logged with the value the caller gets, scripted or not.
    faults_.logAccess(space, offset, value, false, scheduler_.now());
    // Model time has moved and events may have run, so the line can have changed even on a read.
    updateInterrupt();
    return true;
}

uint32_t SimCard::read(Space space, uint32_t offset)
{
    uint32_t value = 0xFFFFFFFF;
    // A failed access and an absent card look the same through this overload; callers that must
    // tell them apart use the other one.
    return read(space, offset, value) ? value : 0xFFFFFFFF;
}

bool SimCard::write(Space space, uint32_t offset, uint32_t value)
{
    std::lock_guard lock(mutex_);
    beginAccess(access_.writeNs);
    if (!faults_.countAccess())
        return false;
    offset &= ~3u;
    // Logged before the write takes effect and whether or not the card is present.
    faults_.logAccess(space, offset, value, true, scheduler_.now());
    // Writes to an absent card or beyond the window vanish but still return true, since the bus
    // gives a writer no answer.
    if (present()) {
        if (space == Space::Card && offset < kCardWindowBytes)
            writeCard(offset, value);
        else if (space == Space::Controllers && offset < kControllerWindowBytes)
            writeControllers(offset, value);
    }
    updateInterrupt();
    return true;
}

uint32_t SimCard::readCard(uint32_t offset)
{
    // The override is asked first and can so stand in for any card register, those of the flash
    // and image table included. An empty result passes the read on.
    if (override_)
        if (const auto value = override_->read(offset))
            return *value;
    if (Flash::isRegister(offset))
        return parts_.flash->readRegister(offset);
    if (ImageTable::isRegister(offset))
        return parts_.imageTable->read(offset);
    return registers_.read(offset);
}

void SimCard::writeCard(uint32_t offset, uint32_t value)
{
    // A handler that returns true has taken the write; nothing below sees it.
    if (override_ && override_->write(offset, value))
        return;
    if (Flash::isRegister(offset)) {
        parts_.flash->writeRegister(offset, value);
        return;
    }
    if (ImageTable::isRegister(offset)) {
        // Compared before and after, so that state is saved when the selection really changes and
        // not on each write to the table.
        const uint32_t before = parts_.imageTable->selectedSlot();
        parts_.imageTable->write(offset, value);
        if (parts_.imageTable->selectedSlot() != before)
            saveState();
        return;
    }
    registers_.write(offset, value);
}

// The CAN blocks follow the FlexRay blocks; a USB card keeps them at 0x4000 even without FlexRay.
uint32_t SimCard::canBase() const
{
    // On a PCI card with two FlexRay blocks the CAN blocks start at twice FrBlock::kBlockSize, and
    // without FlexRay at 0.
    return description_.family == CardFamily::Usb ? 2 * DCan::kBlockSize : flexrayCount() * FrBlock::kBlockSize;
}

uint32_t SimCard::readControllers(uint32_t offset)
{
    const uint32_t frEnd = flexrayCount() * FrBlock::kBlockSize;
    if (offset < frEnd)
        return parts_.flexray[offset / FrBlock::kBlockSize]->read(offset % FrBlock::kBlockSize);
    // Offsets between the last FlexRay block and the first CAN block read as 0. The test also
    // keeps the unsigned subtraction below from wrapping.
    if (offset < canBase())
        return 0;
    // On a USB card offset 0x6004 lies 0x2004 above the base; with blocks of 0x2000 that is
    // register 4 of the second CAN controller.
    const uint32_t can = (offset - canBase()) / DCan::kBlockSize;
    if (can < canCount())
        return parts_.can[can]->read((offset - canBase()) % DCan::kBlockSize);
    return 0;
}

// Decodes like readControllers(), and the two have to stay in step. Writes that hit no block are
// dropped.
void SimCard::writeControllers(uint32_t offset, uint32_t value)
{
    const uint32_t frEnd = flexrayCount() * FrBlock::kBlockSize;
    if (offset < frEnd) {
        parts_.flexray[offset / FrBlock::kBlockSize]->write(offset % FrBlock::kBlockSize, value);
        return;
    }
    if (offset < canBase())
        return;
    const uint32_t can = (offset - canBase()) / DCan::kBlockSize;
    if (can < canCount())
        parts_.can[can]->write((offset - canBase()) % DCan::kBlockSize, value);
}

// ---- test hooks --------------------------------------------------------------------------

void SimCard::enableAccessLog(bool on)
{
    std::lock_guard lock(mutex_);
    faults_.enableAccessLog(on);
}

std::vector<RegisterAccess> SimCard::accessLog() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy, which the caller can go through without the lock.
    return faults_.accessLog();
}

void SimCard::clearAccessLog()
{
    std::lock_guard lock(mutex_);
    faults_.clearAccessLog();
}

void SimCard::scriptReads(Space space, uint32_t offset, std::vector<uint32_t> values)
{
    std::lock_guard lock(mutex_);
    faults_.scriptReads(space, offset, std::move(values));
}

void SimCard::failAccessAt(uint64_t k)
{
    std::lock_guard lock(mutex_);
    faults_.failAccessAt(k);
}

uint64_t SimCard::accessCount() const
{
    std::lock_guard lock(mutex_);
    return faults_.accessCount();
}

void SimCard::injectFlexRayFrame(uint32_t controller, const FlexRayFrame& frame, uint32_t channels)
{
    std::lock_guard lock(mutex_);
    // at() throws std::out_of_range for a controller the card does not have.
    parts_.flexrayBuses.at(controller)->inject(frame, channels);
}

void SimCard::injectCanFrame(uint32_t controller, const CanFrame& frame, uint32_t error)
{
    std::lock_guard lock(mutex_);
    parts_.canBuses.at(controller)->inject(frame, error);
}

void SimCard::injectRawRecord(std::span<const uint32_t> words)
{
    std::lock_guard lock(mutex_);
    records_.raw(words);
}

void SimCard::injectFlexRayError(uint32_t controller, const ErrorRecord& record)
{
    std::lock_guard lock(mutex_);
    records_.flexRayError(controller, record);
}

void SimCard::setCanErrorState(uint32_t controller, uint32_t tec, uint32_t rec, uint32_t stateBits, uint32_t errorType)
{
    std::lock_guard lock(mutex_);
    // The same values go to the controller and into the record, so the two agree.
    parts_.can.at(controller)->setErrorState(tec, rec, stateBits);
    records_.canErrorState(controller, tec, rec, stateBits, errorType);
}

void SimCard::setCanReadoutNs(uint64_t ns)
{
    std::lock_guard lock(mutex_);
    canReadout_.setReadoutNs(ns);
}

void SimCard::raiseCause1(uint32_t mask)
{
    std::lock_guard lock(mutex_);
    // Raising a cause does not work out the line by itself, hence the call that follows.
    registers_.raiseCause1(mask);
    updateInterrupt();
}

void SimCard::pulseTriggerInput(uint32_t line, bool level)
{
    std::lock_guard lock(mutex_);
    // An absent card does not see its trigger inputs, so the pulse is lost.
    if (present())
        triggers_.pulseInput(line, level);
}

std::vector<TriggerOutput> SimCard::triggerOutputs() const
{
    std::lock_guard lock(mutex_);
    return triggers_.outputs();
}

void SimCard::clearTriggerOutputs()
{
    std::lock_guard lock(mutex_);
    triggers_.clearOutputs();
}

std::vector<uint32_t> SimCard::cause1Acknowledges() const
{
    std::lock_guard lock(mutex_);
    return registers_.cause1Acknowledges();
}

void SimCard::setPartnerPresent(bool present)
{
    std::lock_guard lock(mutex_);
    for (auto& bus : parts_.flexrayBuses)
        bus->setPartnerPresent(present);
}

std::vector<Violation> SimCard::violations() const
{
    std::lock_guard lock(mutex_);
    return violations_.list();
}

void SimCard::clearViolations()
{
    std::lock_guard lock(mutex_);
    violations_.clear();
}

void SimCard::setRemoved(bool removed)
{
    std::lock_guard lock(mutex_);
    // The causes are kept while the card is away. If one is still set when it comes back, the
    // listener is told that the line is high again.
    faults_.setRemoved(removed);
    updateInterrupt();
}

void SimCard::setStandby(bool standby)
{
    std::lock_guard lock(mutex_);
    faults_.setStandby(standby);
    updateInterrupt();
}

} // namespace sim
