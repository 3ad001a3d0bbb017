#include "devicehost/DeviceHost.h"

#include "driver/Driver.h"
#include "driver/kernel/Registry.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devicehost {

namespace {

std::unique_ptr<tvk::Runtime> makeRuntime(platform::VirtualClock* clock, bool threaded)
{
    if (!clock)
        return std::make_unique<tvk::Runtime>();
    return std::make_unique<tvk::Runtime>(*clock, threaded ? tvk::Runtime::Mode::Threaded : tvk::Runtime::Mode::Pump);
}

// On the real clock a card replays at most this much of the time its host gave it none (a stopped
// or starved process, a daemon started anew): beyond it, the card was off the bus meanwhile. On a
// virtual clock every event runs, however far a test moves the clock at once.
constexpr uint64_t kRealClockCatchUpNs = 100'000'000;

sim::pci::SimPciCard::Options persistentCards(bool realClock)
{
    sim::pci::SimPciCard::Options options;
    options.stateDirectory = sim::simulationStateFolder();
    if (realClock)
        options.maxCatchUpNs = kRealClockCatchUpNs;
    return options;
}

// "ring-record:" followed by card words in hexadecimal, separated by commas.
constexpr std::string_view kRingRecordAction = "ring-record:";
constexpr std::string_view kViolationsAction = "violations";

bool parseWords(std::string_view text, std::vector<uint32_t>& words)
{
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        uint32_t word = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), word, 16);
        if (item.empty() || error != std::errc() || end != item.data() + item.size())
            return false;
        words.push_back(word);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return !words.empty();
}

} // namespace

DeviceHost::DeviceHost() : DeviceHost(Options{}) {}

DeviceHost::DeviceHost(Options options) : runtime_(makeRuntime(options.clock, options.threadedOnClock))
{
    if (auto why = runtime_->registry().loadFromEnvironment())
        std::fprintf(stderr, "TVK310 host: settings file: %s\n", why->c_str());
    if (tvdDriverEntry(driver_, tvk::Registry::serviceKey("TVK310")) != tvk::Status::Success)
        return;
    loaded_ = true;
    bus_ = std::make_unique<tvk::PciBus>(io_);

    std::optional<sim::HardwareDescription> hardware = std::move(options.hardware);
    if (!hardware) {
        auto loaded = sim::HardwareDescription::load();
        if (!loaded) {
            std::fprintf(stderr, "TVK310 host: no simulated hardware: %s\n", loaded.error().reason().c_str());
            return;
        }
        hardware = std::move(*loaded);
    }
    // A card the description gets wrong stays out of the bus; the others serve all the same.
    cards_ = std::make_unique<SimPciSlots>(*hardware, runtime_->clock(), options.cards.value_or(persistentCards(options.clock == nullptr)));
    cards_->plugInto(*bus_, driver_);
}

DeviceHost::~DeviceHost()
{
    std::set<tvk::Handle> open;
    {
        std::lock_guard lock(mutex_);
        open.swap(handles_);
    }
    for (tvk::Handle h : open)
        io_.close(h);
    if (bus_) {
        for (size_t i = 0; i < bus_->slotCount(); ++i)
            if (bus_->physicalDevice(i) != nullptr)
                bus_->remove(i);
        bus_.reset();
    }
    if (loaded_)
        tvdDriverUnload(driver_);
    cards_.reset();
}

tvk::Status DeviceHost::open(std::string_view name, uint32_t processId, void*& handle)
{
    handle = nullptr;
    if (!loaded_)
        return tvk::Status::ObjectNameNotFound;
    tvk::Handle h;
    const tvk::Status status = io_.open(name, h, processId);
    if (!tvk::isSuccess(status) || !h)
        return status == tvk::Status::Success ? tvk::Status::ObjectNameNotFound : status;
    std::lock_guard lock(mutex_);
    handles_.insert(h);
    handle = h.get();
    return tvk::Status::Success;
}

tvk::IoResult DeviceHost::control(void* handle, uint32_t code, const void* in, uint32_t inLength, void* out,
                                  uint32_t outLength)
{
    const tvk::Handle h = find(handle);
    if (!h)
        return tvk::IoResult{tvk::Status::InvalidHandle, 0};
    if ((in == nullptr && inLength != 0) || (out == nullptr && outLength != 0))
        return tvk::IoResult{tvk::Status::InvalidUserBuffer, 0};
    return io_.deviceControl(h, code, in, inLength, out, outLength);
}

void DeviceHost::close(void* handle)
{
    tvk::Handle h;
    {
        std::lock_guard lock(mutex_);
        for (auto it = handles_.begin(); it != handles_.end(); ++it)
            if (it->get() == handle) {
                h = *it;
                handles_.erase(it);
                break;
            }
    }
    if (h)
        io_.close(h);
}

void DeviceHost::cancel(void* handle)
{
    if (const tvk::Handle h = find(handle))
        io_.cancelRequests(h);
}

tvk::Status DeviceHost::simulate(uint32_t cardSlot, std::string_view action)
{
    if (!bus_)
        return tvk::Status::ObjectNameNotFound;
    std::lock_guard lock(simulateMutex_); // one system event at a time, as a PnP manager does
    if (action == "sleep")
        return bus_->sleep();
    if (action == "wake")
        return bus_->wake();
    const size_t busSlot = busSlotOf(cardSlot);
    if (busSlot == SIZE_MAX)
        return tvk::Status::ObjectNameNotFound;
    if (action.starts_with(kRingRecordAction)) {
        // Card words as the card would hand them to its DMA, malformed ones included.
        std::vector<uint32_t> words;
        if (!parseWords(action.substr(kRingRecordAction.size()), words))
            return tvk::Status::InvalidParameter;
        for (size_t card = 0; cards_ && card < cards_->count(); ++card)
            if (cards_->busSlot(card) == busSlot)
                return cards_->device(card).card().submitRecord(words) ? tvk::Status::Success
                                                                       : tvk::Status::DeviceNotConnected;
        return tvk::Status::ObjectNameNotFound;
    }
    if (action == kViolationsAction) {
        // What the card's model refused since the last look: written to standard error (the
        // caller sees only the status), then forgotten.
        for (size_t card = 0; cards_ && card < cards_->count(); ++card) {
            if (cards_->busSlot(card) != busSlot)
                continue;
            sim::SimCard& model = cards_->device(card).card().model();
            const std::vector<sim::Violation> seen = model.violations();
            model.clearViolations();
            for (const sim::Violation& v : seen)
                std::fprintf(stderr, "card in slot %u refused at %llu ns: %s\n", unsigned(cardSlot),
                             static_cast<unsigned long long>(v.timeNs), v.what.c_str());
            return seen.empty() ? tvk::Status::Success : tvk::Status::Unsuccessful;
        }
        return tvk::Status::ObjectNameNotFound;
    }
    if (action == "surprise-remove") {
        // Through the card, not the bus alone: the card stops (its DMA ends, a Cardbus bridge
        // reports the removal) before the driver learns that it is gone.
        for (size_t card = 0; cards_ && card < cards_->count(); ++card)
            if (cards_->busSlot(card) == busSlot)
                return cards_->unplug(card);
        return tvk::Status::ObjectNameNotFound;
    }
    using Op = tvk::Status (tvk::PciBus::*)(size_t);
    static const std::pair<std::string_view, Op> kActions[] = {
        {"query-remove", &tvk::PciBus::queryRemove},
        {"cancel-remove", &tvk::PciBus::cancelRemove},
        {"remove", &tvk::PciBus::remove},
        {"query-stop", &tvk::PciBus::queryStop},
        {"cancel-stop", &tvk::PciBus::cancelStop},
        {"stop", &tvk::PciBus::stop},
        {"start", &tvk::PciBus::start},
    };
    for (const auto& [name, op] : kActions)
        if (name == action)
            return (bus_.get()->*op)(busSlot);
    return tvk::Status::ObjectNameNotFound;
}

tvk::Handle DeviceHost::find(void* handle)
{
    std::lock_guard lock(mutex_);
    for (const tvk::Handle& h : handles_)
        if (h.get() == handle)
            return h;
    return nullptr;
}

size_t DeviceHost::busSlotOf(uint32_t cardSlot)
{
    size_t busSlot = SIZE_MAX;
    for (size_t i = 0; i < bus_->slotCount(); ++i) {
        tvk::DeviceObject* pdo = bus_->physicalDevice(i);
        if (pdo && pdo->attachedDevice && tvdExtension(*pdo->attachedDevice)->ulSlot == cardSlot)
            busSlot = i;
    }
    return busSlot;
}

} // namespace devicehost
