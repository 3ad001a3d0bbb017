#include "sim/card/SimCard.h"

#include "sim/card/BitField.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace sim {

using namespace CardReg;
namespace fs = std::filesystem;

namespace {
constexpr uint32_t kCardWindow = 0x1000;
constexpr uint32_t kControllerWindow = 0x10000;
constexpr uint32_t kStatusPocChange = 1; // status record type of a protocol state change
} // namespace

SimCard::SimCard(const CardDescription& description, const platform::Clock& clock, SimCardOptions options)
    : description_(description), clock_(clock), options_(std::move(options))
{
    scheduler_.advanceTo(clock_.nowNs());
    if (options_.stateFolder.empty())
        options_.stateFolder = simulationStateFolder();
    fs::path flashFile;
    bool freshFlash = true;
    if (options_.persist) {
        flashFile = fs::path(options_.stateFolder) / (description_.fileStem() + ".flash");
        freshFlash = !fs::exists(flashFile);
    }
    flash_ = std::make_unique<Flash>(scheduler_, description_.flashBytes, flashFile);
    if (freshFlash)
        seedImages();
    loadState();
    buildParts();
    powerCycle();
}

SimCard::~SimCard()
{
    std::lock_guard lock(mutex_);
    for (auto& bus : frBuses_)
        bus->stop();
    for (auto& bus : canBuses_)
        bus->stop();
    flash_->flush();
}

// A new flash holds the images the description lists: each slot starts with its type and version word.
void SimCard::seedImages()
{
    for (const ImageDescription& image : description_.images) {
        const uint32_t base = description_.slots.base(image.slot);
        flash_->programWord(base + kImageTypeOffset, image.typeWord);
        flash_->programWord(base + kImageVersionOffset, image.versionWord);
    }
    flash_->flush();
}

void SimCard::loadState()
{
    userCardId_ = 0;
    uint32_t selected = description_.bootSlot;
    if (options_.persist) {
        std::ifstream in(fs::path(options_.stateFolder) / (description_.fileStem() + ".json"));
        const auto state = nlohmann::json::parse(in, nullptr, false);
        if (state.is_object()) {
            if (state.contains("userCardId") && state["userCardId"].is_number_unsigned())
                userCardId_ = state["userCardId"].get<uint32_t>();
            if (state.contains("selectedSlot") && state["selectedSlot"].is_number_unsigned())
                selected = state["selectedSlot"].get<uint32_t>();
        }
    }
    if (description_.slots.slots == 0 || selected >= description_.slots.slots)
        selected = 0;
    imageTable_ = std::make_unique<ImageTable>(*flash_, description_.slots, selected, selected);
}

void SimCard::saveState() const
{
    if (!options_.persist)
        return;
    std::error_code ec;
    if (fs::create_directories(options_.stateFolder, ec))
        fs::permissions(options_.stateFolder, fs::perms::owner_all, ec); // the user's own state
    const fs::path file = fs::path(options_.stateFolder) / (description_.fileStem() + ".json");
    {
        std::ofstream out(file, std::ios::trunc);
        out << nlohmann::json{{"userCardId", userCardId_}, {"selectedSlot", imageTable_->selectedSlot()}}.dump();
    }
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
}

void SimCard::buildParts()
{
    const bool selfSync = description_.selfSync > 0;
    for (uint32_t i = 0; i < description_.flexray; ++i) {
        const FlexRayClusterDescription cluster =
            i < description_.flexrayBuses.size() ? description_.flexrayBuses[i] : FlexRayClusterDescription{};
        frBlocks_.push_back(std::make_unique<FlexRayControllerBlock>(selfSync && i == 0));
        auto bus = std::make_unique<FlexRayBus>(scheduler_, cluster.cycleNs);
        for (const RemoteFlexRayFrame& frame : cluster.frames)
            bus->addNode(frame);
        bus->attach(frBlocks_.back().get());
        bus->setObserver([this, i](const FlexRayBusEvent& e) { onFlexRayEvent(i, e); });
        bus->setCycleObserver([this, i](uint32_t cycle, uint64_t) { onCycle(i, cycle); });
        frBuses_.push_back(std::move(bus));
    }
    for (uint32_t j = 0; j < description_.can; ++j) {
        const CanBusDescription busDescription = j < description_.canBuses.size() ? description_.canBuses[j] : CanBusDescription{};
        canControllers_.push_back(std::make_unique<DCanController>(scheduler_));
        auto bus = std::make_unique<CanBus>(scheduler_, busDescription.bitrate);
        for (const RemoteCanFrame& frame : busDescription.frames)
            bus->addNode(frame);
        bus->attach(canControllers_.back().get());
        bus->setObserver([this, j](const CanBusEvent& e) { onCanEvent(j, e); });
        canBuses_.push_back(std::move(bus));
    }
}

void SimCard::resetRegisters()
{
    plain_.clear();
    receiveControl_ = enable_ = cause1_ = notification_ = triggerControl_ = passive_ = 0;
    timerPeriod_ = TimerPeriodBits::Period;
    timestampBaseNs_ = scheduler_.now();
    triggerCounter_ = notificationCounter_ = 0;
    scheduler_.cancel(notificationEvent_);
    scheduler_.cancel(timerPacketEvent_);
    notificationEvent_ = timerPacketEvent_ = 0;
    cause1Acks_.clear();
    encoder_.setLayout(recordLayout());
}

void SimCard::powerCycle()
{
    std::lock_guard lock(mutex_);
    flash_->flush();
    uint32_t slot = imageTable_->selectedSlot();
    // A slot without an image does not start: the card falls back to its factory image.
    if (slot != 0 && imageTable_->versionWord(slot) == 0xFFFFFFFF)
        slot = 0;
    runningSlot_ = slot;
    imageTable_ = std::make_unique<ImageTable>(*flash_, description_.slots, runningSlot_, imageTable_->selectedSlot());
    const uint32_t version = imageTable_->versionWord(runningSlot_);
    firmwareVersion_ = description_.slots.slots == 0 || version == 0xFFFFFFFF ? description_.firmwareVersion : version;

    for (uint32_t i = 0; i < frBlocks_.size(); ++i) {
        frBlocks_[i]->reset();
        ERay& eray = frBlocks_[i]->eray();
        eray.settings().partnerPresent = frBuses_[i]->hasSyncNodes();
        eray.onPocChange = [this, i](Poc from, Poc to) { onPocChange(i, from, to); };
        frBuses_[i]->start();
    }
    for (uint32_t j = 0; j < canControllers_.size(); ++j) {
        canControllers_[j]->reset();
        canBuses_[j]->start();
    }
    resetRegisters();
    updateInterrupt();
}

uint64_t SimCard::now() const
{
    std::lock_guard lock(mutex_);
    return scheduler_.now();
}

void SimCard::pump() { advanceTo(clock_.nowNs()); }

void SimCard::advanceTo(uint64_t tNs)
{
    std::lock_guard lock(mutex_);
    scheduler_.advanceTo(tNs);
    updateInterrupt();
}

void SimCard::setRecordSink(RecordSink* sink)
{
    std::lock_guard lock(mutex_);
    sink_ = sink;
}

void SimCard::setRegisterOverride(CardRegisterOverride* handler)
{
    std::lock_guard lock(mutex_);
    override_ = handler;
}

void SimCard::setInterruptListener(std::function<void(bool)> listener)
{
    std::lock_guard lock(mutex_);
    interruptListener_ = std::move(listener);
}

void SimCard::setReceiveResetListener(std::function<void()> listener)
{
    std::lock_guard lock(mutex_);
    receiveResetListener_ = std::move(listener);
}

RecordLayout SimCard::recordLayout() const
{
    if (description_.family == CardFamily::Usb)
        return RecordLayout::Usb;
    return (receiveControl_ & Receive::Version2) ? RecordLayout::PciV2 : RecordLayout::PciV1;
}

uint32_t SimCard::cause1() const
{
    uint32_t value = cause1_;
    // Timer 0 of a FlexRay controller shows in cause 1 while its timer enable is set.
    for (uint32_t i = 0; i < frBlocks_.size() && i < 4; ++i)
        if ((enable_ & EnableBits::FlexRayTimer[i]) && (frBlocks_[i]->eray().sir() & ERayField::Sir::Ti0))
            value |= Cause1Bits::Timer0[i];
    return value;
}

bool SimCard::interruptAsserted() const
{
    std::lock_guard lock(mutex_);
    return present() && (cause1() & Cause1Bits::Line) != 0;
}

void SimCard::updateInterrupt()
{
    const bool asserted = present() && (cause1() & Cause1Bits::Line) != 0;
    if (asserted != lastInterrupt_) {
        lastInterrupt_ = asserted;
        if (interruptListener_)
            interruptListener_(asserted);
    }
}

// ---- register access ---------------------------------------------------------------------

bool SimCard::countAccess()
{
    ++accesses_;
    if (failAt_ != 0 && accesses_ == failAt_) {
        failAt_ = 0;
        return false;
    }
    return true;
}

void SimCard::logAccess(Space space, uint32_t offset, uint32_t value, bool write)
{
    if (logAccesses_)
        accessLog_.push_back(RegisterAccess{space, offset, value, write, scheduler_.now()});
}

bool SimCard::read(Space space, uint32_t offset, uint32_t& value)
{
    std::lock_guard lock(mutex_);
    pump();
    if (!countAccess())
        return false;
    offset &= ~3u;
    auto script = scripted_.find({static_cast<uint32_t>(space), offset});
    if (script != scripted_.end() && !script->second.empty()) {
        value = script->second.front();
        script->second.erase(script->second.begin());
    } else if (!present()) {
        value = 0xFFFFFFFF;
    } else if (space == Space::Card) {
        value = offset < kCardWindow ? readCard(offset) : 0xFFFFFFFF;
    } else {
        value = offset < kControllerWindow ? readControllers(offset) : 0xFFFFFFFF;
    }
    logAccess(space, offset, value, false);
    updateInterrupt();
    return true;
}

uint32_t SimCard::read(Space space, uint32_t offset)
{
    uint32_t value = 0xFFFFFFFF;
    return read(space, offset, value) ? value : 0xFFFFFFFF;
}

bool SimCard::write(Space space, uint32_t offset, uint32_t value)
{
    std::lock_guard lock(mutex_);
    pump();
    if (!countAccess())
        return false;
    offset &= ~3u;
    logAccess(space, offset, value, true);
    if (present()) {
        if (space == Space::Card && offset < kCardWindow)
            writeCard(offset, value);
        else if (space == Space::Controllers && offset < kControllerWindow)
            writeControllers(offset, value);
    }
    updateInterrupt();
    return true;
}

// The CAN blocks follow the FlexRay blocks; a USB card keeps them at 0x4000 even without FlexRay.
uint32_t SimCard::canBase() const
{
    return description_.family == CardFamily::Usb ? 2 * DCan::kBlockSize : flexrayCount() * FrBlock::kBlockSize;
}

uint32_t SimCard::readControllers(uint32_t offset)
{
    const uint32_t frEnd = flexrayCount() * FrBlock::kBlockSize;
    if (offset < frEnd)
        return frBlocks_[offset / FrBlock::kBlockSize]->read(offset % FrBlock::kBlockSize);
    if (offset < canBase())
        return 0;
    const uint32_t can = (offset - canBase()) / DCan::kBlockSize;
    if (can < canCount())
        return canControllers_[can]->read((offset - canBase()) % DCan::kBlockSize);
    return 0;
}

void SimCard::writeControllers(uint32_t offset, uint32_t value)
{
    const uint32_t frEnd = flexrayCount() * FrBlock::kBlockSize;
    if (offset < frEnd) {
        frBlocks_[offset / FrBlock::kBlockSize]->write(offset % FrBlock::kBlockSize, value);
        return;
    }
    if (offset < canBase())
        return;
    const uint32_t can = (offset - canBase()) / DCan::kBlockSize;
    if (can < canCount())
        canControllers_[can]->write((offset - canBase()) % DCan::kBlockSize, value);
}

uint32_t SimCard::timestampUs() const { return static_cast<uint32_t>(timestamp64Us()); }

uint64_t SimCard::timestamp64Us() const { return (scheduler_.now() - timestampBaseNs_) / 1000; }

uint32_t SimCard::readCard(uint32_t offset)
{
    if (override_)
        if (const auto value = override_->read(offset))
            return *value;
    if (Flash::isRegister(offset))
        return flash_->readRegister(offset);
    if (ImageTable::isRegister(offset))
        return imageTable_->read(offset);
    const CardDescription& d = description_;
    const uint32_t counts =
        fieldBits(Counts::FlexRay, d.flexray) | fieldBits(Counts::Can, d.can) | fieldBits(Counts::SelfSync, d.selfSync);
    switch (offset) {
    case Identification:
        return static_cast<uint32_t>(d.serialNumber());
    case FirmwareVersion:
        return firmwareVersion_;
    case HardwareVersion:
        return d.hardwareVersion;
    case SerialLow:
        return static_cast<uint32_t>(d.serialNumber());
    case SerialHigh:
        return static_cast<uint32_t>(d.serialNumber() >> 32);
    case UserCardId:
        return userCardId_;
    case CountsOld:
        return fieldBits(CountsOldBits::FlexRay, d.flexray) | fieldBits(CountsOldBits::Can, d.can);
    case Counts1:
    case Counts2:
        return counts;
    case Features1:
    case Features2:
        return d.features;
    case CanPresent:
        return d.canPresentMask;
    case ReceiveControl:
        return receiveControl_; // the pending count (bits 0-20) stays 0: nothing waits in the card
    case Cause1:
        return cause1();
    case Enable:
        return enable_;
    case TimeStamp:
        return timestampUs();
    case TimeStampHigh:
        return static_cast<uint32_t>(timestamp64Us() >> 32);
    case TimeStampLow:
        return static_cast<uint32_t>(timestamp64Us());
    case Strobes:
        return 0;
    case TriggerControl:
        return triggerControl_;
    case TimerPeriod:
        return timerPeriod_;
    case Notification:
        return notification_;
    case PassiveMode:
        return passive_;
    default: {
        const auto it = plain_.find(offset);
        return it == plain_.end() ? 0 : it->second;
    }
    }
}

void SimCard::writeCard(uint32_t offset, uint32_t value)
{
    if (override_ && override_->write(offset, value))
        return;
    if (Flash::isRegister(offset)) {
        flash_->writeRegister(offset, value);
        return;
    }
    if (ImageTable::isRegister(offset)) {
        const uint32_t before = imageTable_->selectedSlot();
        imageTable_->write(offset, value);
        if (imageTable_->selectedSlot() != before)
            saveState();
        return;
    }
    switch (offset) {
    case Identification:
    case FirmwareVersion:
    case HardwareVersion:
    case SerialLow:
    case SerialHigh:
    case CountsOld:
    case Counts1:
    case Counts2:
    case Features1:
    case Features2:
    case CanPresent:
    case TimeStamp:
    case TimeStampHigh:
    case TimeStampLow:
        return; // read only
    case UserCardId:
        userCardId_ = value;
        saveState();
        return;
    case ReceiveControl:
        if ((value & Receive::Reset) && receiveResetListener_)
            receiveResetListener_();
        receiveControl_ = value & kReceiveControlKept;
        encoder_.setLayout(recordLayout());
        return;
    case Cause1:
        cause1_ &= ~value;
        if (value & Cause1Bits::Acknowledges)
            cause1Acks_.push_back(value);
        return;
    case Enable: {
        const uint32_t changed = enable_ ^ value;
        enable_ = value;
        if (changed & EnableBits::TimerPackets)
            scheduleTimerPackets();
        return;
    }
    case Strobes:
        for (uint32_t i = 0; i < frBlocks_.size(); ++i)
            if (getField(value, Strobe::FlexRay) & (1u << i))
                frBlocks_[i]->reset();
        for (uint32_t j = 0; j < canControllers_.size(); ++j)
            if (getField(value, Strobe::Can) & (1u << j))
                canControllers_[j]->reset();
        if (value & Strobe::TimeStampReset)
            timestampBaseNs_ = scheduler_.now();
        return;
    case TriggerControl:
        triggerControl_ = value & ~Trigger::SoftwarePulse;
        if (value & Trigger::SoftwarePulse)
            softwareTrigger(value & Trigger::SoftwareTimer ? 16 : 8);
        return;
    case TimerPeriod:
        timerPeriod_ = value & TimerPeriodBits::Period;
        scheduleTimerPackets();
        return;
    case Notification:
        notification_ = value;
        scheduleNotification();
        return;
    case PassiveMode:
        passive_ = value;
        return;
    default:
        plain_[offset] = value;
        return;
    }
}

// ---- records -----------------------------------------------------------------------------

void SimCard::emit(std::span<const uint32_t> words)
{
    if (sink_ && present())
        sink_->onRecord(words);
}

// What the driver (PCI) or the firmware start (USB) says, whatever the controller does.
bool SimCard::frReceptionSwitchedOn(uint32_t controller) const
{
    if (description_.family == CardFamily::Usb)
        return (receiveControl_ & Gidx::Start) != 0;
    return controller < 4 && (enable_ & EnableBits::FlexRayReception[controller]);
}

bool SimCard::frReceptionEnabled(uint32_t controller) const
{
    if (!frReceptionSwitchedOn(controller))
        return false;
    // The card captures while the controller takes part in the cluster, or listens passively.
    return frBlocks_[controller]->eray().busActive() || (passive_ & (1u << controller));
}

bool SimCard::canReceptionEnabled(uint32_t controller) const
{
    if (description_.family == CardFamily::Usb && !(receiveControl_ & Gidx::Start))
        return false;
    return canControllers_[controller]->running();
}

void SimCard::onFlexRayEvent(uint32_t controller, const FlexRayBusEvent& e)
{
    if (!sink_ || !present() || !frReceptionEnabled(controller))
        return;
    const FlexRayFrame& f = *e.frame;
    const uint32_t ts = static_cast<uint32_t>((e.timeNs - std::min(e.timeNs, timestampBaseNs_)) / 1000);
    const uint32_t flags = (f.startup ? cw::FrameHeader::StartupFrame : 0) | (f.sync ? cw::FrameHeader::SyncFrame : 0)
        | (f.nullFrame ? 0 : cw::FrameHeader::NullFrame) | (f.preamble ? cw::FrameHeader::PayloadPreamble : 0);
    const uint32_t length = f.nullFrame ? 0 : f.lengthWords;
    const std::span<const uint8_t> payload(f.payload.data(), 2 * length);
    const uint32_t index = description_.family == CardFamily::Usb ? 0 : controller;

    if (frBlocks_[controller]->accepts(f.id, e.channel)) {
        FlexRayFrameRecord r;
        r.header = f.id | flags | fieldBits(cw::FrameHeader::PayloadLength, length) | fieldBits(cw::FrameHeader::CycleCount, f.cycle);
        r.headerCrc = f.headerCrc;
        r.channel = e.channel;
        r.slotStatus = cw::SlotStatus::ValidFrame;
        r.timestampUs = ts;
        r.controller = index;
        r.payload = payload;
        emit(encoder_.encode(r));
        // A static frame with the preamble indicator carries the network management vector.
        ERay& eray = frBlocks_[controller]->eray();
        const uint32_t nmBytes = std::min<uint32_t>(eray.peek(BoschERay::NEMC) & 0xF, cw::MaxNMVectorBytes);
        if (f.preamble && nmBytes > 0 && length * 2 >= nmBytes && f.id <= frBuses_[controller]->timing().staticSlots) {
            NMVectorRecord nm;
            nm.timestampUs = ts;
            nm.cycle = f.cycle;
            nm.length = nmBytes;
            std::copy(f.payload.begin(), f.payload.begin() + nmBytes, nm.vector.begin());
            nm.controller = index;
            emit(encoder_.encode(nm));
        }
    }
    if (e.transmitted) {
        const uint32_t descriptor = e.selfSync ? frBlocks_[controller]->selfSyncDescriptor(e.buffer)
                                               : frBlocks_[controller]->descriptor(e.buffer);
        const uint32_t channels = getField(descriptor, FrBlock::DescriptorWord::Channels);
        if (descriptor != 0 && (channels & e.channel)) {
            const bool showPayload = descriptor & FrBlock::DescriptorWord::ShowPayload;
            TxAcknowledgeRecord a;
            a.bufferNumber = e.buffer;
            a.timestampUs = ts;
            a.cycle = f.cycle;
            a.header = f.id | flags | cw::TxAckHeader::ValidFrame | fieldBits(cw::TxAckHeader::PayloadLength, showPayload ? length : 0);
            a.headerCrc = f.headerCrc;
            a.channel = e.channel;
            // A self-synchronisation buffer is marked by controller word 1 (such cards have one E-Ray).
            a.controller = e.selfSync ? uint32_t(cw::TxAckSelfSyncBuffer)
                : description_.family == CardFamily::Usb ? uint32_t(cw::TxAckRegularBuffer) : controller;
            a.payload = showPayload ? payload : std::span<const uint8_t>{};
            emit(encoder_.encode(a));
        }
    }
}

void SimCard::onCycle(uint32_t controller, uint32_t cycle)
{
    if (!sink_ || !present() || !frReceptionEnabled(controller))
        return;
    InfoRecord r;
    r.cycle = cycle;
    r.timestampUs = timestampUs();
    r.controller = description_.family == CardFamily::Usb ? 0 : controller;
    emit(encoder_.encode(r));
}

void SimCard::onPocChange(uint32_t controller, Poc from, Poc to)
{
    if (!sink_ || !present())
        return;
    if (!frReceptionSwitchedOn(controller))
        return;
    StatusRecord r;
    r.type = kStatusPocChange;
    r.timestampUs = timestampUs();
    r.cycle = frBuses_[controller]->cycle();
    r.detail1 = static_cast<uint32_t>(to);
    r.controller = description_.family == CardFamily::Usb ? 0 : controller;
    r.detail2 = static_cast<uint32_t>(from);
    emit(encoder_.encode(r));
}

void SimCard::onCanEvent(uint32_t controller, const CanBusEvent& e)
{
    if (!sink_ || !present() || !canReceptionEnabled(controller))
        return;
    if (e.transmitted && !e.acknowledge)
        return;
    CanFrameRecord r;
    r.idWord = (e.frame.extended ? (e.frame.id & cw::CANIdentifier::Identifier) | cw::CANIdentifier::Extended : e.frame.id & 0x7FF);
    r.timestampUs = static_cast<uint32_t>((e.endNs - std::min(e.endNs, timestampBaseNs_)) / 1000);
    r.flags = fieldBits(cw::CANFlags::DataLengthCode, e.frame.dlc) | (e.transmitted ? cw::CANFlags::Transmitted : 0)
        | (e.frame.remote ? cw::CANFlags::Remote : 0) | (e.messageLost ? cw::CANFlags::MessageLost : 0);
    r.controller = controller;
    if (!e.frame.remote)
        std::copy(e.frame.data.begin(), e.frame.data.begin() + e.frame.dataBytes(), r.data.begin());
    emit(encoder_.encode(r));
}

void SimCard::softwareTrigger(uint32_t condition)
{
    TriggerRecord r;
    r.condition = condition;
    r.timestampUs = timestampUs();
    r.counter = ++triggerCounter_;
    const auto low = plain_.find(HostTimeLow), high = plain_.find(HostTimeHigh);
    r.value = (uint64_t(high == plain_.end() ? 0 : high->second) << 32) | (low == plain_.end() ? 0 : low->second);
    emit(encoder_.encode(r));
}

void SimCard::scheduleNotification()
{
    scheduler_.cancel(notificationEvent_);
    notificationEvent_ = 0;
    const uint32_t periodMs = notification_ & NotificationBits::PeriodMask;
    if (!(notification_ & NotificationBits::Enable) || periodMs == 0)
        return;
    notificationEvent_ = scheduler_.after(uint64_t(periodMs) * 1'000'000, [this](uint64_t) {
        notificationEvent_ = 0;
        NotificationRecord r;
        r.timestampUs = timestampUs();
        r.cycle = frBuses_.empty() ? 0 : frBuses_[0]->cycle();
        r.cardWord = ++notificationCounter_;
        emit(encoder_.encode(r));
        scheduleNotification();
    });
}

void SimCard::scheduleTimerPackets()
{
    scheduler_.cancel(timerPacketEvent_);
    timerPacketEvent_ = 0;
    if (!(enable_ & EnableBits::TimerPackets) || timerPeriod_ == 0 || timerPeriod_ == TimerPeriodBits::Period)
        return;
    timerPacketEvent_ = scheduler_.after(uint64_t(timerPeriod_) * 1000, [this](uint64_t) { // period in µs
        timerPacketEvent_ = 0;
        softwareTrigger(16);
        scheduleTimerPackets();
    });
}

// ---- hooks -------------------------------------------------------------------------------

void SimCard::enableAccessLog(bool on)
{
    std::lock_guard lock(mutex_);
    logAccesses_ = on;
}

std::vector<RegisterAccess> SimCard::accessLog() const
{
    std::lock_guard lock(mutex_);
    return accessLog_;
}

void SimCard::clearAccessLog()
{
    std::lock_guard lock(mutex_);
    accessLog_.clear();
}

void SimCard::scriptReads(Space space, uint32_t offset, std::vector<uint32_t> values)
{
    std::lock_guard lock(mutex_);
    scripted_[{static_cast<uint32_t>(space), offset & ~3u}] = std::move(values);
}

void SimCard::failAccessAt(uint64_t k)
{
    std::lock_guard lock(mutex_);
    failAt_ = k == 0 ? 0 : accesses_ + k;
}

uint64_t SimCard::accessCount() const
{
    std::lock_guard lock(mutex_);
    return accesses_;
}

void SimCard::injectFlexRayFrame(uint32_t controller, const FlexRayFrame& frame, uint32_t channels)
{
    std::lock_guard lock(mutex_);
    frBuses_.at(controller)->inject(frame, channels);
}

void SimCard::injectCanFrame(uint32_t controller, const CanFrame& frame)
{
    std::lock_guard lock(mutex_);
    canBuses_.at(controller)->inject(frame);
}

void SimCard::injectRawRecord(std::span<const uint32_t> words)
{
    std::lock_guard lock(mutex_);
    emit(words);
}

void SimCard::injectFlexRayError(uint32_t controller, const ErrorRecord& record)
{
    std::lock_guard lock(mutex_);
    ErrorRecord r = record;
    r.controller = description_.family == CardFamily::Usb ? 0 : controller;
    if (r.timestampUs == 0)
        r.timestampUs = timestampUs();
    emit(encoder_.encode(r));
}

void SimCard::setCanErrorState(uint32_t controller, uint32_t tec, uint32_t rec, uint32_t stateBits, uint32_t errorType)
{
    std::lock_guard lock(mutex_);
    DCanController& can = *canControllers_.at(controller);
    can.setErrorState(tec, rec, stateBits);
    CanErrorRecord r;
    r.type = errorType;
    r.state = !can.running() ? cw::CANStateConfiguration
        : (stateBits & DCan::Errc::BOff) ? cw::CANStateBusOff
        : (stateBits & DCan::Errc::EPass) ? cw::CANStatePassive
        : (stateBits & DCan::Errc::EWarn) ? cw::CANStateWarning : cw::CANStateActive;
    r.timestampUs = timestampUs();
    r.receiveErrors = rec;
    r.transmitErrors = tec;
    r.controller = controller;
    if (canReceptionEnabled(controller))
        emit(encoder_.encode(r));
}

void SimCard::raiseCause1(uint32_t mask)
{
    std::lock_guard lock(mutex_);
    cause1_ |= mask;
    updateInterrupt();
}

std::vector<uint32_t> SimCard::cause1Acknowledges() const
{
    std::lock_guard lock(mutex_);
    return cause1Acks_;
}

void SimCard::setPartnerPresent(bool present)
{
    std::lock_guard lock(mutex_);
    for (auto& block : frBlocks_)
        block->eray().settings().partnerPresent = present;
}

void SimCard::setRemoved(bool removed)
{
    std::lock_guard lock(mutex_);
    removed_ = removed;
    updateInterrupt();
}

void SimCard::setStandby(bool standby)
{
    std::lock_guard lock(mutex_);
    standby_ = standby;
    updateInterrupt();
}

} // namespace sim
