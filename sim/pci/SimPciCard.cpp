/*
 * Joins the card model, the configuration space and the DMA engine into one device on the bus.
 * Window accesses first bring the model up to the clock, then go to an attached block, the model
 * or plain window memory; the model in turn calls back through read(), write() and onRecord() for
 * what the bridge handles itself. Two derived states must follow their inputs: updateBusMaster()
 * after changes to presence, power or the command register, and publishLine() after anything that
 * may alter the interrupt condition. Public entry points take the model's recursive mutex, while
 * the private helpers and callbacks rely on it being held.
 */
#include "sim/pci/SimPciCard.h"

namespace sim::pci {

namespace {

constexpr uint32_t kFlexRayBlock = 0x4000;
constexpr uint32_t kCanBlock = 0x2000;

sim::SimCardOptions modelOptions(const SimPciCard::Options& options)
{
    sim::SimCardOptions o;
    o.persist = !options.stateDirectory.empty();
    o.stateFolder = options.stateDirectory;
    // On the PCI bus the host's clock is the time base: an access takes the time the host's bus
    // model charges to that clock, none of the card's own.
    o.registerAccess = options.registerAccess.value_or(sim::RegisterAccessCost{});
    o.maxCatchUpNs = options.maxCatchUpNs.value_or(0);
    return o;
}

} // namespace

// The initialisers depend on the declaration order of the members: the model and config_ read
// profile_, and the DMA engine reads options_. The plain windows are kept as 32-bit words, so
// 0x100000 bytes become 0x40000 entries.
SimPciCard::SimPciCard(PciCardProfile profile, platform::Clock& clock, BusMemory& memory, Options options)
    : profile_(std::move(profile)),
      options_(std::move(options)),
      model_(profile_.description, clock, modelOptions(options_)),
      dma_(memory, options_.onFault),
      config_(profile_),
      bar2_(profile_.barSizes[2] / 4),
      bar3_(profile_.barSizes[3] / 4)
{
    std::lock_guard guard(lock());
    model_.setRegisterOverride(this);
    model_.setRecordSink(this);
    model_.setInterruptListener([this](bool asserted) {
        modelInterrupt_ = asserted;
        publishLine();
    });
    // Picks up a level that was already asserted before the listener was installed. No line is
    // connected yet, so nothing needs publishing here.
    modelInterrupt_ = model_.interruptAsserted();
}

// The hooks point into this object, and model_ is destroyed after dma_ and config_, so they are
// removed before any member goes away. The guard ends with this body, while the mutex inside the
// model still exists.
SimPciCard::~SimPciCard()
{
    std::lock_guard guard(lock());
    model_.setInterruptListener(nullptr);
    model_.setRecordSink(nullptr);
    model_.setRegisterOverride(nullptr);
}

void SimPciCard::connectInterrupt(InterruptLine* line)
{
    std::lock_guard guard(lock());
    line_ = line;
    // A new line is taken to start low, so publishLine() drives it only if the level is now high.
    lineLevel_ = false;
    publishLine();
}

void SimPciCard::attachFlexRay(int index, RegisterBlock* block)
{
    std::lock_guard guard(lock());
    // An index outside the array throws std::out_of_range. The block is not owned and must stay
    // alive while attached; nullptr gives the controller back to the model.
    flexRay_.at(index) = block;
}

void SimPciCard::attachCan(int index, RegisterBlock* block)
{
    std::lock_guard guard(lock());
    can_.at(index) = block;
}

// ---- Configuration space, power and presence ----

uint32_t SimPciCard::configRead(uint32_t offset)
{
    std::lock_guard guard(lock());
    if (!present_ || offset >= PciConfigSpace::kSize)
        return kAllOnes;
    return config_.read(offset);
}

void SimPciCard::configWrite(uint32_t offset, uint32_t value, uint32_t byteEnables)
{
    std::lock_guard guard(lock());
    if (!present_) {
        // Only the bridge in the host still listens: it takes the removal acknowledge.
        if ((offset & ~3u) == PciConfigSpace::RegBridgeAck && (value & PciConfigSpace::Bridge::Interrupt))
            removalReported_ = false;
    } else if (offset < PciConfigSpace::kSize) {
        config_.write(offset, value, byteEnables);
        // The write may have changed the bus-master bit, which the DMA engine knows only through
        // this call.
        updateBusMaster();
    }
    publishLine();
}

void SimPciCard::assignResources(const std::array<uint32_t, 4>& baseAddresses, uint8_t interruptLine)
{
    std::lock_guard guard(lock());
    config_.assign(baseAddresses, interruptLine);
    updateBusMaster();
    publishLine();
}

void SimPciCard::setPowerState(PowerState state)
{
    std::lock_guard guard(lock());
    if (!present_)
        return;
    // Compares against the old state, so it has to come before the assignment. Only a direct step
    // from D3 to D0 counts as waking.
    const bool waking = power_ == PowerState::D3 && state == PowerState::D0;
    power_ = state;
    // Below D0 the card neither decodes nor produces anything.
    model_.setStandby(state != PowerState::D0);
    if (waking && configLossOnWake_)
        config_.loseConfiguration();
    // Has to follow the possible configuration loss: that clears the command register, and bus
    // mastering then stays off until the host enables it again.
    updateBusMaster();
    publishLine();
}

PowerState SimPciCard::powerState() const
{
    std::lock_guard guard(lock());
    return power_;
}

void SimPciCard::surpriseRemove()
{
    std::lock_guard guard(lock());
    // A second removal does nothing, so one the host has already acknowledged is not reported
    // again.
    if (!present_)
        return;
    present_ = false;
    model_.setRemoved(true);
    updateBusMaster();
    // The Cardbus bridge stays in the host and reports the change until the host acknowledges
    // it; the host then finds nothing but all ones behind it.
    removalReported_ = profile_.cardbus();
    publishLine();
}

bool SimPciCard::present() const
{
    std::lock_guard guard(lock());
    return present_;
}

// Guards the memory windows only; configuration cycles are answered in the lower power states too.
bool SimPciCard::mmioReachable() const
{
    return present_ && power_ == PowerState::D0 && config_.memoryEnabled();
}

void SimPciCard::updateBusMaster()
{
    dma_.setBusMasterAllowed(present_ && power_ == PowerState::D0 && config_.busMasterEnabled());
}

// ---- Windows ----

RegisterBlock* SimPciCard::attachedAt(uint32_t offset, uint32_t& blockOffset) const
{
    // FlexRay blocks come first, then CAN blocks from the base offset. With wide-window firmware,
    // two FlexRay and four CAN controllers the base is 0x8000, so offset 0xA010 gives fr = 2,
    // which is past the FlexRay blocks, then can = 0x2010 / 0x2000 = 1 with block offset 0x10.
    const uint32_t fr = offset / kFlexRayBlock;
    if (fr < profile_.flexRayCount()) {
        // An offset inside a FlexRay controller without a block ends here, so that it is not taken
        // for a CAN offset below.
        if (fr >= flexRay_.size() || !flexRay_[fr])
            return nullptr;
        blockOffset = offset % kFlexRayBlock;
        return flexRay_[fr];
    }
    const uint32_t base = profile_.canBaseOffset();
    if (offset < base)
        return nullptr;
    const uint32_t can = (offset - base) / kCanBlock;
    if (can < profile_.canCount() && can < can_.size() && can_[can]) {
        blockOffset = (offset - base) % kCanBlock;
        return can_[can];
    }
    return nullptr;
}

uint32_t SimPciCard::readRegister(int bar, uint32_t offset)
{
    std::lock_guard guard(lock());
    // Work that is due by now runs first, so the value read reflects the current clock.
    model_.pump();
    uint32_t value = kAllOnes;
    // The sum is made in 64 bits because offset 0xFFFFFFFC plus 4 would wrap to 0 and pass the
    // check. An absent window has size 0 and fails it, and a refused read returns all ones.
    if (bar >= 0 && bar <= 3 && mmioReachable() && !(offset & 3) && uint64_t(offset) + 4 <= profile_.barSizes[bar]) {
        uint32_t blockOffset = 0;
        switch (bar) {
        case 0:
            value = model_.read(sim::Space::Card, offset);
            break;
        case 1:
            if (RegisterBlock* block = attachedAt(offset, blockOffset))
                value = block->read(blockOffset);
            else
                value = model_.read(sim::Space::Controllers, offset);
            break;
        case 2:
            value = bar2_[offset / 4];
            break;
        case 3:
            value = bar3_[offset / 4];
            break;
        }
    }
    // Runs for refused accesses as well, since the catch-up above may have changed the interrupt
    // condition.
    publishLine();
    return value;
}

void SimPciCard::writeRegister(int bar, uint32_t offset, uint32_t value)
{
    std::lock_guard guard(lock());
    model_.pump();
    // Same checks as in readRegister(); a write that fails them is dropped without a fault.
    if (bar >= 0 && bar <= 3 && mmioReachable() && !(offset & 3) && uint64_t(offset) + 4 <= profile_.barSizes[bar]) {
        uint32_t blockOffset = 0;
        switch (bar) {
        case 0:
            model_.write(sim::Space::Card, offset, value);
            break;
        case 1:
            if (RegisterBlock* block = attachedAt(offset, blockOffset))
                block->write(blockOffset, value);
            else
                model_.write(sim::Space::Controllers, offset, value);
            break;
        case 2:
            bar2_[offset / 4] = value;
            break;
        case 3:
            bar3_[offset / 4] = value;
            break;
        }
    }
    publishLine();
}

// Called back by the model for its card registers; an empty result leaves the register to the
// model.
std::optional<uint32_t> SimPciCard::read(uint32_t offset)
{
    if (DmaEngine::handles(offset))
        return dma_.read(offset);
    if (offset == sim::CardReg::Termination)
        return (termination_ & ~stuckTerminationMask_) | (stuckTerminationValues_ & stuckTerminationMask_);
    return std::nullopt;
}

bool SimPciCard::write(uint32_t offset, uint32_t value)
{
    if (DmaEngine::handles(offset)) {
        dma_.write(offset, value);
        publishLine();
        // The model keeps its own copy of the receive control register: it picks the record layout.
        return offset != DmaEngine::RegRxControl;
    }
    if (offset == sim::CardReg::Termination) {
        // Stored without the stuck bits, so lifting the injection shows the last value written.
        termination_ = value & 0xFF;
        return true;
    }
    return false;
}

void SimPciCard::onRecord(std::span<const uint32_t> words)
{
    // The result is not needed here, as the engine counts the records it drops.
    dma_.submit(words, model_.timestampUs());
    publishLine();
}

// ---- Interrupt line ----

void SimPciCard::publishLine()
{
    // The model's cause and the DMA engine's cause share one line, so it falls only when both are
    // clear or the card is absent or below D0.
    const bool pending = present_ && power_ == PowerState::D0 && (modelInterrupt_ || dma_.interruptPending());
    config_.setInterruptPending(pending);
    // Cardbus models also need the bridge enable. The removal report stands outside that condition
    // because pending is already false once the card is gone.
    const bool level = (pending && (!profile_.cardbus() || config_.bridgeInterruptEnabled())) || removalReported_;
    // The line is told about changes only, so repeated calls with the same level cost nothing and
    // are harmless.
    if (level == lineLevel_)
        return;
    lineLevel_ = level;
    if (line_)
        line_->setLevel(level);
}

bool SimPciCard::interruptAsserted() const
{
    std::lock_guard guard(lock());
    return lineLevel_;
}

// ---- Time ----

void SimPciCard::service()
{
    std::lock_guard guard(lock());
    model_.pump();
    publishLine();
}

uint64_t SimPciCard::nextDueNs()
{
    std::lock_guard guard(lock());
    // A removed card reports no next event, so a caller waiting for the due time is not woken for
    // it.
    return present_ ? model_.scheduler().nextDue() : UINT64_MAX;
}

bool SimPciCard::submitRecord(std::span<const uint32_t> words)
{
    std::lock_guard guard(lock());
    // Catching up first puts records that were already due ahead of this one and makes the time
    // stamp current.
    model_.pump();
    const bool accepted = present_ && dma_.submit(words, model_.timestampUs());
    publishLine();
    return accepted;
}

uint64_t SimPciCard::recordsDropped() const
{
    std::lock_guard guard(lock());
    return dma_.droppedRecords();
}

void SimPciCard::injectConfigLossOnWake(bool on)
{
    std::lock_guard guard(lock());
    configLossOnWake_ = on;
}

void SimPciCard::injectStuckTermination(uint32_t mask, uint32_t values)
{
    std::lock_guard guard(lock());
    // Cut to the eight bits that a termination write stores.
    stuckTerminationMask_ = mask & 0xFF;
    stuckTerminationValues_ = values & 0xFF;
}

} // namespace sim::pci
