#include "sim/pci/SimPciCard.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace sim::pci {

namespace {

constexpr uint32_t kConditionSoftware = 8;
constexpr uint32_t kConditionTimer = 16;

// Flash interfaces and the image table belong to the card model's flash.
bool isFlashRegister(uint32_t offset)
{
    return (offset >= 0x160 && offset <= 0x16C) || (offset >= 0x900 && offset <= 0x98C) ||
           (offset >= 0xA00 && offset <= 0xBFC);
}

// A timer that fell this far behind the clock skips ahead instead of replaying every period.
constexpr uint64_t kMaxCatchUp = 4096;

} // namespace

SimPciCard::SimPciCard(PciCardProfile profile, platform::Clock& clock, BusMemory& memory, Options options)
    : profile_(std::move(profile)),
      clock_(clock),
      options_(std::move(options)),
      dma_(memory, options_.onFault),
      config_(profile_),
      bar0_(profile_.barSizes[0] / 4),
      bar2_(profile_.barSizes[2] / 4),
      bar3_(profile_.barSizes[3] / 4)
{
    timeStampBaseNs_ = clock_.nowNs();
    userCardId_ = profile_.defaultUserCardId;
    loadUserCardId();
}

void SimPciCard::connectInterrupt(InterruptLine* line)
{
    std::lock_guard lineLock(lineMutex_);
    line_ = line;
    lineLevel_ = false;
}

void SimPciCard::attachFlexRay(int index, RegisterBlock* block)
{
    std::lock_guard lock(mutex_);
    flexRay_.at(index) = block;
}

void SimPciCard::attachCan(int index, RegisterBlock* block)
{
    std::lock_guard lock(mutex_);
    can_.at(index) = block;
}

void SimPciCard::attachFlash(RegisterBlock* flash)
{
    std::lock_guard lock(mutex_);
    flash_ = flash;
}

// ---- Configuration space, power and presence ----

uint32_t SimPciCard::configRead(uint32_t offset)
{
    std::lock_guard lock(mutex_);
    if (!present_ || offset >= PciConfigSpace::kSize)
        return kAllOnes;
    return config_.read(offset);
}

void SimPciCard::configWrite(uint32_t offset, uint32_t value, uint32_t byteEnables)
{
    {
        std::lock_guard lock(mutex_);
        if (!present_) {
            // Only the bridge in the host still listens: it takes the removal acknowledge.
            if ((offset & ~3u) == PciConfigSpace::RegBridgeAck && (value & PciConfigSpace::Bridge::Interrupt))
                removalReported_ = false;
        } else if (offset < PciConfigSpace::kSize) {
            config_.write(offset, value, byteEnables);
            updateBusMaster();
        }
    }
    publishLine();
}

void SimPciCard::assignResources(const std::array<uint32_t, 4>& baseAddresses, uint8_t interruptLine)
{
    {
        std::lock_guard lock(mutex_);
        config_.assign(baseAddresses, interruptLine);
        updateBusMaster();
    }
    publishLine();
}

void SimPciCard::setPowerState(PowerState state)
{
    {
        std::lock_guard lock(mutex_);
        if (!present_)
            return;
        const bool waking = power_ == PowerState::D3 && state == PowerState::D0;
        power_ = state;
        if (waking && configLossOnWake_)
            config_.loseConfiguration();
        updateBusMaster();
    }
    publishLine();
}

PowerState SimPciCard::powerState() const
{
    std::lock_guard lock(mutex_);
    return power_;
}

void SimPciCard::surpriseRemove()
{
    {
        std::lock_guard lock(mutex_);
        if (!present_)
            return;
        present_ = false;
        updateBusMaster();
        // The Cardbus bridge stays in the host and reports the change until the host acknowledges
        // it; the host then finds nothing but all ones behind it.
        removalReported_ = profile_.cardbus();
    }
    publishLine();
}

bool SimPciCard::present() const
{
    std::lock_guard lock(mutex_);
    return present_;
}

bool SimPciCard::mmioReachable() const
{
    return present_ && power_ == PowerState::D0 && config_.memoryEnabled();
}

void SimPciCard::updateBusMaster()
{
    dma_.setBusMasterAllowed(present_ && power_ == PowerState::D0 && config_.busMasterEnabled());
}

// ---- Windows ----

uint32_t SimPciCard::readRegister(int bar, uint32_t offset)
{
    uint32_t value = kAllOnes;
    RegisterBlock* block = nullptr;
    uint32_t blockOffset = 0;
    {
        std::lock_guard lock(mutex_);
        runDue(clock_.nowNs());
        if (bar < 0 || bar > 3 || !mmioReachable() || (offset & 3) ||
            uint64_t(offset) + 4 > profile_.barSizes[bar])
            return kAllOnes;
        switch (bar) {
        case 0:
            value = readCard(offset);
            break;
        case 1:
            block = controllerAt(offset, blockOffset);
            value = 0;
            break;
        case 2:
            value = bar2_[offset / 4];
            break;
        case 3:
            value = bar3_[offset / 4];
            break;
        }
    }
    // Controllers are called outside the card's lock: they may report to the card's monitor,
    // which hands records back to the card.
    if (block)
        value = block->read(blockOffset);
    publishLine();
    return value;
}

void SimPciCard::writeRegister(int bar, uint32_t offset, uint32_t value)
{
    RegisterBlock* block = nullptr;
    uint32_t blockOffset = 0;
    {
        std::lock_guard lock(mutex_);
        runDue(clock_.nowNs());
        if (bar < 0 || bar > 3 || !mmioReachable() || (offset & 3) ||
            uint64_t(offset) + 4 > profile_.barSizes[bar])
            return;
        switch (bar) {
        case 0:
            writeCard(offset, value);
            break;
        case 1:
            block = controllerAt(offset, blockOffset);
            break;
        case 2:
            bar2_[offset / 4] = value;
            break;
        case 3:
            bar3_[offset / 4] = value;
            break;
        }
    }
    if (block)
        block->write(blockOffset, value);
    publishLine();
}

RegisterBlock* SimPciCard::controllerAt(uint32_t offset, uint32_t& blockOffset) const
{
    const uint32_t frIndex = offset / kFlexRayBlock;
    if (frIndex < profile_.flexRayCount && frIndex < flexRay_.size()) {
        blockOffset = offset % kFlexRayBlock;
        return flexRay_[frIndex];
    }
    const uint32_t canBase = profile_.canBaseOffset();
    if (offset < canBase)
        return nullptr;
    const uint32_t canIndex = (offset - canBase) / kCanBlock;
    if (canIndex < profile_.canCount && canIndex < can_.size()) {
        blockOffset = (offset - canBase) % kCanBlock;
        return can_[canIndex];
    }
    return nullptr;
}

uint32_t SimPciCard::readCard(uint32_t offset)
{
    if (DmaEngine::handles(offset))
        return dma_.read(offset);
    if (isFlashRegister(offset))
        return flash_ ? flash_->read(offset) : 0;
    const uint64_t ts = timeStampAt(clock_.nowNs());
    switch (offset) {
    case RegIdentification:
        return profile_.identification;
    case RegFirmware:
        return profile_.firmwareVersion;
    case RegSecondVersion:
        return profile_.secondVersion;
    case RegSerialLow:
        return static_cast<uint32_t>(profile_.serialNumber);
    case RegSerialHigh:
        return static_cast<uint32_t>(profile_.serialNumber >> 32);
    case RegUserCardId:
        return userCardId_;
    case RegOldCounts:
        return profile_.oldCounts;
    case RegCounts:
        return profile_.counts;
    case RegFeatures:
        return profile_.features;
    case RegCounts2:
        return profile_.counts2;
    case RegFeatures2:
        return profile_.features2;
    case RegCanPresent:
        return profile_.canPresentMask;
    case RegTermination:
        return (termination_ & ~stuckTerminationMask_) | (stuckTerminationValues_ & stuckTerminationMask_);
    case RegCause1:
        return cause1();
    case RegEnable:
        return enable_;
    case RegHostTimeLow:
        return hostTimeLow_;
    case RegHostTimeHigh:
        return hostTimeHigh_;
    case RegTimeStamp:
        return static_cast<uint32_t>(ts);
    case RegControllerControl:
        return controllerControl_;
    case RegTriggerControl:
        return triggerControl_;
    case RegTimerPeriod:
        return timerPeriod_;
    case RegNotification:
        return notification_;
    case RegTimeStamp64High:
        return static_cast<uint32_t>(ts >> 32);
    case RegTimeStamp64Low:
        return static_cast<uint32_t>(ts);
    default:
        return bar0_[offset / 4];
    }
}

void SimPciCard::writeCard(uint32_t offset, uint32_t value)
{
    if (DmaEngine::handles(offset)) {
        dma_.write(offset, value);
        return;
    }
    if (isFlashRegister(offset)) {
        if (flash_)
            flash_->write(offset, value);
        return;
    }
    const uint64_t now = clock_.nowNs();
    switch (offset) {
    case RegIdentification:
    case RegFirmware:
    case RegSecondVersion:
    case RegSerialLow:
    case RegSerialHigh:
    case RegOldCounts:
    case RegCounts:
    case RegFeatures:
    case RegCounts2:
    case RegFeatures2:
    case RegCanPresent:
    case RegTimeStamp:
    case RegTimeStamp64High:
    case RegTimeStamp64Low:
        break; // read-only
    case RegUserCardId:
        userCardId_ = value;
        storeUserCardId();
        break;
    case RegTermination:
        termination_ = value & 0xFF;
        break;
    case RegCause1:
        cause1Latched_ &= ~value;
        if (value & Cause1::AckMask)
            cause1Acks_.push_back(value & Cause1::AckMask);
        break;
    case RegEnable: {
        const bool wasTimer = enable_ & Enable::TimerPackets;
        enable_ = value;
        if (!(enable_ & Enable::TimerPackets))
            nextTimerPacketNs_ = 0;
        else if (!wasTimer)
            armTimerPackets(now);
        break;
    }
    case RegHostTimeLow:
        hostTimeLow_ = value;
        break;
    case RegHostTimeHigh:
        hostTimeHigh_ = value;
        break;
    case RegControllerControl:
        controllerControl_ = value & ControllerControl::Stored;
        if (value & ControllerControl::ResetTimeStamp)
            timeStampBaseNs_ = now;
        break;
    case RegTriggerControl:
        triggerControl_ = value & ~TriggerControl::Strobe;
        if (value & TriggerControl::Strobe)
            emitTrigger((value & TriggerControl::TimerMode) ? kConditionTimer : kConditionSoftware, now);
        break;
    case RegTimerPeriod:
        timerPeriod_ = value;
        if (enable_ & Enable::TimerPackets)
            armTimerPackets(now);
        break;
    case RegNotification: {
        const bool was = notification_ & Notification::Enable;
        const uint32_t oldPeriod = notification_ & Notification::PeriodMask;
        notification_ = value;
        if (!(value & Notification::Enable))
            nextNotificationNs_ = 0;
        else if (!was || oldPeriod != (value & Notification::PeriodMask))
            armNotification(now);
        break;
    }
    default:
        bar0_[offset / 4] = value;
        break;
    }
}

// ---- Interrupts ----

uint32_t SimPciCard::cause1() const
{
    uint32_t v = cause1Latched_;
    for (size_t i = 0; i < profile_.flexRayCount && i < flexRay_.size(); ++i) {
        // The controller's timer interrupt shows here only while the card forwards it.
        if (flexRay_[i] && (enable_ & Enable::ControllerTimer[i]) && (flexRay_[i]->peek(kSirOffset) & kSirTimer0))
            v |= Cause1::Timer[i];
    }
    return v;
}

bool SimPciCard::interruptCondition() const
{
    if (!present_ || power_ != PowerState::D0)
        return false;
    return (cause1() & Cause1::Handled) != 0 || dma_.interruptPending();
}

void SimPciCard::publishLine()
{
    std::lock_guard lineLock(lineMutex_);
    bool level;
    {
        std::lock_guard lock(mutex_);
        const bool pending = interruptCondition();
        config_.setInterruptPending(pending);
        level = (pending && (!profile_.cardbus() || config_.bridgeInterruptEnabled())) || removalReported_;
    }
    if (level == lineLevel_)
        return;
    lineLevel_ = level;
    if (line_)
        line_->setLevel(level);
}

bool SimPciCard::interruptAsserted() const
{
    std::lock_guard lock(mutex_);
    return (interruptCondition() && (!profile_.cardbus() || config_.bridgeInterruptEnabled())) || removalReported_;
}

void SimPciCard::raiseCause1(uint32_t mask)
{
    {
        std::lock_guard lock(mutex_);
        cause1Latched_ |= mask;
    }
    publishLine();
}

std::vector<uint32_t> SimPciCard::cause1Acknowledges() const
{
    std::lock_guard lock(mutex_);
    return cause1Acks_;
}

// ---- Time and the card's own records ----

uint32_t SimPciCard::timeStampAt(uint64_t ns) const
{
    return static_cast<uint32_t>((ns > timeStampBaseNs_ ? ns - timeStampBaseNs_ : 0) / 1000);
}

uint32_t SimPciCard::timeStampUs() const
{
    std::lock_guard lock(mutex_);
    return timeStampAt(clock_.nowNs());
}

uint32_t SimPciCard::timeStampAtUs(uint64_t ns) const
{
    std::lock_guard lock(mutex_);
    return timeStampAt(ns);
}

void SimPciCard::armTimerPackets(uint64_t nowNs)
{
    const uint64_t periodUs = timerPeriod_ & kTimerPeriodMask;
    nextTimerPacketNs_ = periodUs ? nowNs + periodUs * 1000 : 0;
}

void SimPciCard::armNotification(uint64_t nowNs)
{
    const uint64_t periodMs = notification_ & Notification::PeriodMask;
    nextNotificationNs_ = periodMs ? nowNs + periodMs * 1000000 : 0;
}

void SimPciCard::runDue(uint64_t nowNs)
{
    if (!present_ || power_ != PowerState::D0)
        return;
    if (nextTimerPacketNs_ && nextTimerPacketNs_ <= nowNs) {
        const uint64_t period = uint64_t(timerPeriod_ & kTimerPeriodMask) * 1000;
        if ((nowNs - nextTimerPacketNs_) / period > kMaxCatchUp)
            nextTimerPacketNs_ = nowNs - kMaxCatchUp * period;
        for (; nextTimerPacketNs_ <= nowNs; nextTimerPacketNs_ += period)
            emitTrigger(kConditionTimer, nextTimerPacketNs_);
    }
    if (nextNotificationNs_ && nextNotificationNs_ <= nowNs) {
        const uint64_t period = uint64_t(notification_ & Notification::PeriodMask) * 1000000;
        if ((nowNs - nextNotificationNs_) / period > kMaxCatchUp)
            nextNotificationNs_ = nowNs - kMaxCatchUp * period;
        for (; nextNotificationNs_ <= nowNs; nextNotificationNs_ += period)
            emitNotification(nextNotificationNs_);
    }
}

uint64_t SimPciCard::nextDueNs() const
{
    std::lock_guard lock(mutex_);
    if (!present_ || power_ != PowerState::D0)
        return UINT64_MAX;
    uint64_t next = UINT64_MAX;
    if (nextTimerPacketNs_)
        next = nextTimerPacketNs_;
    if (nextNotificationNs_)
        next = std::min(next, nextNotificationNs_);
    return next;
}

void SimPciCard::service()
{
    {
        std::lock_guard lock(mutex_);
        runDue(clock_.nowNs());
    }
    publishLine();
}

void SimPciCard::emitTrigger(uint32_t condition, uint64_t atNs)
{
    sim::TriggerRecord r;
    r.condition = condition;
    r.timestampUs = timeStampAt(atNs);
    r.counter = ++triggerCounter_;
    r.value = hostTime();
    emit(r);
}

void SimPciCard::emitNotification(uint64_t atNs)
{
    sim::NotificationRecord r;
    r.timestampUs = timeStampAt(atNs);
    r.cycle = ++notificationCounter_; // shown as the notification's counter
    emit(r);
}

template <class Record>
void SimPciCard::emit(const Record& r)
{
    encoder_.setLayout(dma_.version2Layout() ? sim::RecordLayout::PciV2 : sim::RecordLayout::PciV1);
    dma_.submit(encoder_.encode(r));
}

bool SimPciCard::submitRecord(std::span<const uint32_t> words)
{
    bool accepted;
    {
        std::lock_guard lock(mutex_);
        runDue(clock_.nowNs());
        accepted = present_ && dma_.submit(words);
    }
    publishLine();
    return accepted;
}

bool SimPciCard::flexRayReceptionEnabled(int index) const
{
    std::lock_guard lock(mutex_);
    return index >= 0 && index < 4 && (enable_ & Enable::Reception[index]) != 0;
}

bool SimPciCard::recordsVersion2() const
{
    std::lock_guard lock(mutex_);
    return dma_.version2Layout();
}

uint64_t SimPciCard::recordsDropped() const
{
    std::lock_guard lock(mutex_);
    return dma_.droppedRecords();
}

void SimPciCard::injectConfigLossOnWake(bool on)
{
    std::lock_guard lock(mutex_);
    configLossOnWake_ = on;
}

void SimPciCard::injectStuckTermination(uint32_t mask, uint32_t values)
{
    std::lock_guard lock(mutex_);
    stuckTerminationMask_ = mask & 0xFF;
    stuckTerminationValues_ = values & 0xFF;
}

// ---- Persistence of the user card id ----

void SimPciCard::loadUserCardId()
{
    if (options_.stateDirectory.empty())
        return;
    std::ifstream in(std::filesystem::path(options_.stateDirectory) / (std::to_string(profile_.serialNumber) + ".userid"));
    uint32_t id = 0;
    if (in >> id)
        userCardId_ = id;
}

void SimPciCard::storeUserCardId()
{
    if (options_.stateDirectory.empty())
        return;
    std::error_code ec;
    const std::filesystem::path dir(options_.stateDirectory);
    std::filesystem::create_directories(dir, ec);
    const auto file = dir / (std::to_string(profile_.serialNumber) + ".userid");
    const auto temp = dir / (std::to_string(profile_.serialNumber) + ".userid.tmp");
    {
        std::ofstream out(temp, std::ios::trunc);
        out << userCardId_ << '\n';
        if (!out)
            return; // the card keeps the id in its register; only persistence is lost
    }
    std::filesystem::rename(temp, file, ec);
}

} // namespace sim::pci
