// Opens the first PCI-family card through the device layer, the way the card library reaches it,
// prints what the driver tells about the card, starts reception and then watches the card's
// receive ring once a second, fetching the packets as the card library does and showing them by
// type. Steps whose driver command has no handler are named and skipped.
//
//   card_monitor [--seconds N]     watch for N seconds (default 5; 0 prints the card only)
//   card_monitor --help
//
// Without TARVIC_SIM_HARDWARE the simulated cards come from the built-in description.
#include "examples/card_monitor/PacketListSummary.h"

#include "protocol/TVK310Protocol.h"
#include "protocol/DriverMessages.h"
#include "platform/Device.h"
#include "platform/Event.h"
#include "platform/LoadedDrivers.h"
#include "platform/ProcessInfo.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The device layer reports SystemError::InvalidFunction for a control code the driver has no
// command behind.
using platform::SystemError;

constexpr unsigned kDefaultSeconds = 5;
constexpr unsigned kMaxSeconds = 86400;

// Card registers in window 0 that identify a card and show its receive side.
enum CardRegister : uint32_t {
    FirmwareVersion = 0x04,
    SecondVersionWord = 0x08,
    SerialLow = 0x18,
    SerialHigh = 0x1C,
    ControllerCounts = 0x40, // FlexRay 0xF, CAN 0xF0, self-synchronisation 0xF00
    DataCount = 0xF8,        // bytes made available since reception started (manual burst mode)
    RingWritePosition = 0x570,
    RingReadPosition = 0x574,
};
namespace CountsField {
inline constexpr uint32_t FlexRay = 0x00F, Can = 0x0F0, SelfSync = 0xF00;
}

// Event kind of SET_EVENT_HANDLE that the driver signals when the ring reaches the set level.
constexpr uint32_t kEventReceiveLevel = 15;
constexpr uint32_t kLevelPercent = 50;
// The card counts notification periods in its own units; on the simulated card they are milliseconds.
constexpr uint32_t kNotificationPeriod = 1000;
// CAN bit timing as register values: 500 kbit/s at the D_CAN's 16 MHz clock (BRP 1, TSeg1 10, TSeg2 3).
constexpr uint16_t kCanBrp = 1, kCanSjw = 1, kCanTSeg1 = 10, kCanTSeg2 = 3;
constexpr uint32_t kCanModeSilent = 1; // listen only: a monitor never disturbs the bus
// FlexRay monitor mode: the controller receives what the cluster sends without taking part in it,
// so it needs no cluster configuration of its own.
constexpr uint32_t kFlexRayMonitorMode = 1;

struct Options {
    unsigned seconds = kDefaultSeconds;
};

void printUsage(std::FILE* to)
{
    std::fprintf(to,
                 "usage: card_monitor [--seconds N]\n"
                 "Opens the first PCI-family card, prints what the driver tells about it and shows its\n"
                 "receive ring once a second for N seconds (default %u; 0 prints the card only).\n"
                 "The simulated cards come from the file named by TARVIC_SIM_HARDWARE, else from the\n"
                 "built-in description.\n",
                 kDefaultSeconds);
}

std::optional<unsigned> parseSeconds(const char* text)
{
    if (text == nullptr || *text < '0' || *text > '9')
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > kMaxSeconds)
        return std::nullopt;
    return unsigned(value);
}

// 0: run with `options`; 1: --help was asked; 2: bad command line (already said why).
int parseArguments(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printUsage(stdout);
            return 1;
        }
        const char* value = nullptr;
        if (arg == "--seconds")
            value = i + 1 < argc ? argv[++i] : nullptr;
        else if (arg.starts_with("--seconds="))
            value = argv[i] + std::strlen("--seconds=");
        else {
            std::fprintf(stderr, "card_monitor: unknown argument '%s'\n", argv[i]);
            printUsage(stderr);
            return 2;
        }
        const auto seconds = parseSeconds(value);
        if (!seconds) {
            std::fprintf(stderr, "card_monitor: --seconds needs a whole number from 0 to %u\n", kMaxSeconds);
            return 2;
        }
        options.seconds = *seconds;
    }
    return 0;
}

std::string hex(uint64_t value, int digits = 8)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*" PRIX64, digits, value);
    return text;
}

// The error value of a failed request in words: driver statuses by their message, the few system
// values the device layer produces by name.
std::string errorText(uint32_t error)
{
    if (const platform::MessageEntry* m = tvd::findDriverMessage<platform::MessageEntry>(error)) {
        std::string text = m->english ? m->english : "";
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        return text + " (" + m->name + ", " + hex(error) + ")";
    }
    switch (platform::systemErrorFrom(error)) {
    case SystemError::InvalidFunction:
        return "the driver has no such command";
    case SystemError::FileNotFound:
        return "no such device";
    case SystemError::AccessDenied:
        return "access denied";
    case SystemError::InvalidParameter:
        return "the driver refused the request's lengths";
    case SystemError::DeviceNotConnected: {
        // The driver-host daemon that ended took the driver with it; the card itself may be fine.
        const std::string why = platform::Device::hostLoadError();
        return why.empty() ? "the card is not connected" : why;
    }
    default:
        return "error " + std::to_string(error) + " (" + hex(error) + ")";
    }
}

void line(std::string_view label, const std::string& value)
{
    std::printf("  %-22.*s %s\n", int(label.size()), label.data(), value.c_str());
}

// An open card and its owner id, with the bookkeeping of which steps worked.
class Card {
public:
    Card(platform::Device device, unsigned slot, uint32_t ownerId)
        : device_(std::move(device)), slot_(slot), ownerId_(ownerId)
    {
    }

    unsigned slot() const { return slot_; }
    uint32_t ownerId() const { return ownerId_; }
    int failures() const { return failures_; }

    // One request with a fixed record each way; returns the error value (0: success).
    template <typename Request, typename Reply>
    uint32_t ask(uint32_t code, const Request& request, Reply& reply)
    {
        return device_.control(code, &request, sizeof request, &reply, sizeof reply).error;
    }
    template <typename Reply>
    uint32_t read(uint32_t code, Reply& reply)
    {
        return device_.control(code, nullptr, 0, &reply, sizeof reply).error;
    }
    template <typename Request>
    uint32_t send(uint32_t code, const Request& request)
    {
        return device_.control(code, &request, sizeof request, nullptr, 0).error;
    }
    platform::Device::Result control(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength)
    {
        return device_.control(code, in, inLength, out, outLength);
    }

    // Reports a step that did not work: one line, naming the command. Returns whether it worked.
    bool step(std::string_view label, std::string_view command, uint32_t error)
    {
        if (error == 0)
            return true;
        if (error == SystemError::InvalidFunction) {
            line(label, "not available yet (" + std::string(command) + ")");
        } else {
            line(label, "failed: " + errorText(error) + " (" + std::string(command) + ")");
            ++failures_;
        }
        return false;
    }

private:
    platform::Device device_;
    unsigned slot_;
    uint32_t ownerId_;
    int failures_ = 0;
};

std::string deviceName(unsigned slot, uint32_t ownerId)
{
    return std::string(tvd::kUserNamePrefix) + std::to_string(slot) + "\\" + std::to_string(ownerId);
}

// The first slot that holds a card, opened with this process as owner.
std::unique_ptr<Card> openFirstCard()
{
    const uint32_t ownerId = platform::currentProcessId();
    for (unsigned slot = 0; slot < tvd::kMaxCards; ++slot) {
        auto device = platform::Device::open(deviceName(slot, ownerId));
        if (device)
            return std::make_unique<Card>(std::move(*device), slot, ownerId);
        if (device.error().code() != SystemError::FileNotFound) {
            std::fprintf(stderr, "card_monitor: cannot open %s: %s\n", deviceName(slot, ownerId).c_str(),
                         errorText(device.error().value()).c_str());
            return nullptr;
        }
    }
    const std::string why = platform::Device::hostLoadError();
    if (!why.empty())
        std::fprintf(stderr, "card_monitor: the driver host cannot be reached: %s\n", why.c_str());
    else
        std::fprintf(stderr, "card_monitor: no PCI-family card found in slots 0 to %u\n", tvd::kMaxCards - 1);
    return nullptr;
}

void printDriver()
{
    for (const platform::LoadedDriver& d : platform::loadedDrivers()) {
        if (d.reportedPath.find("TVK310") == std::string::npos)
            continue;
        const auto version = d.version ? d.version : platform::readFileVersion(d.filePath);
        line("driver", d.reportedPath + (version ? ", version " + version->text() : ", version unknown"));
        return;
    }
    line("driver", "not among the loaded drivers");
}

std::string cardTypeName(uint32_t type)
{
    switch (type) {
    case 5:
    case 8:
        return "Vorudar II family";
    case 7:
        return "PMC";
    case 9:
        return "PMC II";
    default:
        return "unknown type";
    }
}

struct Counts {
    unsigned flexRay = 0, can = 0, selfSync = 0;
};

std::string countsText(const Counts& c)
{
    return std::to_string(c.flexRay) + " FlexRay, " + std::to_string(c.can) + " CAN, " + std::to_string(c.selfSync)
         + " self-synchronisation";
}

std::string sizeText(uint64_t bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0)
        return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// What the identity steps learnt that reception needs.
struct CardFacts {
    bool interfaceVersion2 = false;
    std::optional<Counts> counts;
};

// One word of window 0, or nothing when register reads are not available (reported once).
class RegisterReader {
public:
    explicit RegisterReader(Card& card) : card_(card) {}

    std::optional<uint32_t> read(uint32_t offset, std::string_view label)
    {
        if (unavailable_)
            return std::nullopt;
        tvd::BarRegisterRecord record{0, offset, 0};
        const uint32_t error = card_.ask(tvd::IOCTL_TVD_GET_BAR_REGISTER, record, record);
        if (error == SystemError::InvalidFunction)
            unavailable_ = true;
        if (!card_.step(label, "IOCTL_TVD_GET_BAR_REGISTER", error))
            return std::nullopt;
        return record.value;
    }

private:
    Card& card_;
    bool unavailable_ = false;
};

CardFacts printIdentity(Card& card)
{
    CardFacts facts;
    const uint32_t owner = card.ownerId();

    tvd::OpenRecord open{owner, 0, 0, {}};
    if (card.step("holder", "IOCTL_TVD_OPEN", card.ask(tvd::IOCTL_TVD_OPEN, open, open)))
        line("holder", open.accessGranted ? "this program (owner id " + std::to_string(open.holderOwnerId) + ")"
                                          : "another program (owner id " + std::to_string(open.holderOwnerId) + ")");

    // The library speaks interface version 2 from 64-bit processes; the reply also confirms the slot.
    const tvd::InitRequest init{owner, 2};
    tvd::InitReply initReply{};
    if (card.step("initialisation", "IOCTL_TVD_INIT", card.ask(tvd::IOCTL_TVD_INIT, init, initReply))) {
        facts.interfaceVersion2 = initReply.initialised != 0;
        line("initialisation", std::string(initReply.initialised ? "done" : "not done") + ", interface version 2, slot "
                                   + std::to_string(initReply.slot) + ", firmware " + hex(initReply.firmwareVersion));
    }

    tvd::InfoReply info{};
    if (card.step("card information", "IOCTL_TVD_GET_INFO", card.read(tvd::IOCTL_TVD_GET_INFO, info))) {
        line("card type", std::to_string(info.deviceType) + " (" + cardTypeName(info.deviceType) + "), PCI vendor id "
                              + hex(info.vendorId, 4));
        line("serial number", std::to_string(info.serialNumber));
        line("firmware version", hex(info.firmwareVersion));
        line("hardware version", hex(info.hardwareVersion));
        line("card id", hex(info.cardId) + ", user card id " + std::to_string(info.userCardId));
        facts.counts = Counts{info.numFrCc, info.numCanCc, info.selfSync};
    }

    const tvd::OwnerOnlyRequest ownerOnly{owner};
    tvd::NumberCcsReply ccs{};
    if (card.step("controllers", "IOCTL_TVD_GET_NUMBER_CCS", card.ask(tvd::IOCTL_TVD_GET_NUMBER_CCS, ownerOnly, ccs)))
        facts.counts = Counts{ccs.numFrCc, ccs.numCanCc, ccs.numSelfSyncCc};
    if (facts.counts)
        line("controllers", countsText(*facts.counts));

    tvd::MemorySizesReply sizes{};
    if (card.step("memory windows", "IOCTL_TVD_GET_MEMORY_SIZES", card.read(tvd::IOCTL_TVD_GET_MEMORY_SIZES, sizes))) {
        std::string text;
        for (int i = 0; i < 4; ++i)
            text += (i ? ", " : "") + sizeText(sizes.size[i]);
        line("memory windows", text);
        line("receive ring", sizeText(sizes.size[5]));
    }

    uint32_t statusFlag = 0;
    if (card.step("status flag", "IOCTL_TVD_GET_STATUS_FLAG", card.read(tvd::IOCTL_TVD_GET_STATUS_FLAG, statusFlag)))
        line("status flag", std::to_string(statusFlag));

    // The same identity straight from the card's registers.
    RegisterReader reg(card);
    if (auto fw = reg.read(FirmwareVersion, "registers")) {
        std::string text = "firmware " + hex(*fw);
        if (auto word = reg.read(SecondVersionWord, "registers"))
            text += ", version word " + hex(*word);
        const auto low = reg.read(SerialLow, "registers"), high = reg.read(SerialHigh, "registers");
        if (low && high)
            text += ", serial " + std::to_string((uint64_t(*high) << 32) | *low);
        if (auto counts = reg.read(ControllerCounts, "registers")) {
            const Counts c{*counts & CountsField::FlexRay, (*counts & CountsField::Can) >> 4,
                           (*counts & CountsField::SelfSync) >> 8};
            text += ", " + countsText(c);
            if (!facts.counts)
                facts.counts = c;
        }
        line("registers", text);
    }
    return facts;
}

// Starts what makes the card deliver records and undoes it at the end, as the analyser does around
// a measurement.
class Reception {
public:
    Reception(Card& card, const CardFacts& facts) : card_(card), facts_(facts) {}
    Reception(const Reception&) = delete;
    Reception& operator=(const Reception&) = delete;

    ~Reception() { stop(); }

    platform::Event& levelEvent() { return levelEvent_; }
    bool levelEventRegistered() const { return eventRegistered_; }

    void start()
    {
        const uint32_t owner = card_.ownerId();
        // FlexRay first: the first controller to start resets the ring and programs the card's
        // DMA interrupts afresh, which would drop a level notification set before it.
        if (facts_.counts)
            for (uint32_t cc = 0; cc < facts_.counts->flexRay; ++cc)
                if (!startFlexRay(cc))
                    break;
        const tvd::SwitchWithValueRequest level{owner, 1, {}, kLevelPercent};
        if (card_.step("level notification", "IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION",
                       card_.send(tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, level))) {
            levelSet_ = true;
            line("level notification", "at " + std::to_string(kLevelPercent) + " % of the ring");
        }
        if (levelSet_ && levelEvent_.isValid()) {
            const tvd::EventHandleRequestV2 request{owner, 0, kEventReceiveLevel, 0,
                                                    uint64_t(levelEvent_.descriptor())};
            eventRegistered_ = card_.step("level event", "IOCTL_TVD_SET_EVENT_HANDLE",
                                          card_.send(tvd::IOCTL_TVD_SET_EVENT_HANDLE, request));
            if (eventRegistered_)
                line("level event", "registered");
        }

        const tvd::SwitchWithValueRequest notify{owner, 1, {}, kNotificationPeriod};
        notificationsOn_ = card_.step("notification packets", "IOCTL_TVD_NOTIFICATION_PACKET",
                                      card_.send(tvd::IOCTL_TVD_NOTIFICATION_PACKET, notify));
        if (notificationsOn_)
            line("notification packets", "every " + std::to_string(kNotificationPeriod) + " card time units");

        if (!facts_.counts) {
            line("CAN controllers", "not started: their number is unknown");
        } else {
            for (uint32_t cc = 0; cc < facts_.counts->can; ++cc)
                if (!startCan(cc))
                    break; // one line for a missing command is enough
        }
    }

    void stop()
    {
        const uint32_t owner = card_.ownerId();
        for (uint32_t cc : startedCan_) {
            const tvd::CcIndexRequest request{owner, cc};
            card_.step("CAN " + std::to_string(cc), "IOCTL_TVD_CAN_MONITORING_STOP",
                       card_.send(tvd::IOCTL_TVD_CAN_MONITORING_STOP, request));
        }
        startedCan_.clear();
        for (uint32_t cc : startedFlexRay_) {
            const tvd::CcIndexRequest request{owner, cc};
            card_.step("FlexRay " + std::to_string(cc), "IOCTL_TVD_FR_MONITORING_STOP",
                       card_.send(tvd::IOCTL_TVD_FR_MONITORING_STOP, request));
        }
        startedFlexRay_.clear();
        if (notificationsOn_) {
            const tvd::SwitchWithValueRequest off{owner, 0, {}, 0};
            card_.step("notification packets", "IOCTL_TVD_NOTIFICATION_PACKET",
                       card_.send(tvd::IOCTL_TVD_NOTIFICATION_PACKET, off));
            notificationsOn_ = false;
        }
        if (eventRegistered_) {
            const tvd::EventHandleRequestV2 request{owner, 0, kEventReceiveLevel, 0, 0};
            card_.step("level event", "IOCTL_TVD_SET_EVENT_HANDLE",
                       card_.send(tvd::IOCTL_TVD_SET_EVENT_HANDLE, request));
            eventRegistered_ = false;
        }
        if (levelSet_) {
            const tvd::SwitchWithValueRequest off{owner, 0, {}, 0};
            card_.step("level notification", "IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION",
                       card_.send(tvd::IOCTL_TVD_SET_RXBUF_LEVEL_NOTIFICATION, off));
            levelSet_ = false;
        }
    }

private:
    bool startFlexRay(uint32_t cc)
    {
        const uint32_t owner = card_.ownerId();
        const std::string label = "FlexRay " + std::to_string(cc);
        // Reception on; the first started controller also resets the card's time stamp.
        const tvd::FrMonitoringStartRequest start{owner, cc, 3, uint8_t(startedFlexRay_.empty()), 1, 0, 0,
                                                  kFlexRayMonitorMode};
        const uint32_t error = card_.send(tvd::IOCTL_TVD_FR_MONITORING_START, start);
        if (!card_.step(label, "IOCTL_TVD_FR_MONITORING_START", error))
            return error != SystemError::InvalidFunction;
        startedFlexRay_.push_back(cc);
        line(label, "monitoring, listening only");
        return true;
    }

    bool startCan(uint32_t cc)
    {
        const uint32_t owner = card_.ownerId();
        const std::string label = "CAN " + std::to_string(cc);
        tvd::CanConfigurationRequest config{owner, cc, {}};
        const uint16_t timing[] = {kCanBrp, kCanSjw, kCanTSeg1, kCanTSeg2};
        std::memcpy(config.configuration, timing, sizeof timing);
        config.configuration[8] = 0; // no automatic retransmission flag: the controller stays silent anyway
        uint32_t error = card_.send(tvd::IOCTL_TVD_CAN_SET_CONFIGURATION, config);
        if (!card_.step(label, "IOCTL_TVD_CAN_SET_CONFIGURATION", error))
            return error != SystemError::InvalidFunction;
        // The first started controller also resets the card's time stamp.
        const tvd::CanMonitoringStartRequest start{owner, cc, kCanModeSilent, uint8_t(startedCan_.empty()), {}};
        error = card_.send(tvd::IOCTL_TVD_CAN_MONITORING_START, start);
        if (!card_.step(label, "IOCTL_TVD_CAN_MONITORING_START", error))
            return error != SystemError::InvalidFunction;
        startedCan_.push_back(cc);
        line(label, "monitoring at 500 kbit/s, silent");
        return true;
    }

    Card& card_;
    const CardFacts& facts_;
    platform::Event levelEvent_{platform::Event::Reset::Auto};
    bool levelSet_ = false;
    bool eventRegistered_ = false;
    bool notificationsOn_ = false;
    std::vector<uint32_t> startedCan_;
    std::vector<uint32_t> startedFlexRay_;
};

// One look at the ring: the fill level (and the packets, when the driver hands them out), or else
// the card's own counters. A source the driver does not offer is dropped without a word;
// look() returns false when none is left.
class RingWatch {
public:
    RingWatch(Card& card, const CardFacts& facts) : card_(card), facts_(facts) {}

    // Every packet fetched so far, by type.
    const PacketCounts& received() const { return received_; }

    bool look(unsigned second, unsigned levelEvents)
    {
        std::string text = "t=" + std::to_string(second) + "s  ";
        if (levelAvailable_) {
            const tvd::OwnerOnlyRequest request{card_.ownerId()};
            tvd::ReceiveLevelReply level{};
            const uint32_t error = card_.ask(tvd::IOCTL_TVD_RECEIVE_LEVEL, request, level);
            if (error == 0) {
                text += "ring " + std::to_string(level.available) + " bytes (write " + hex(level.writePosition, 6)
                      + ", read " + hex(level.readPosition, 6) + ")";
                if (level.available > 0)
                    text += "  " + receive(level.available);
                return show(text, levelEvents);
            }
            levelAvailable_ = false;
            if (error != SystemError::InvalidFunction)
                card_.step("receive ring", "IOCTL_TVD_RECEIVE_LEVEL", error);
        }
        if (registersAvailable_) {
            std::array<uint32_t, 3> words{};
            const std::array<uint32_t, 3> offsets{DataCount, RingWritePosition, RingReadPosition};
            for (size_t i = 0; i < offsets.size(); ++i) {
                tvd::BarRegisterRecord record{0, offsets[i], 0};
                const uint32_t error = card_.ask(tvd::IOCTL_TVD_GET_BAR_REGISTER, record, record);
                if (error != 0) {
                    registersAvailable_ = false;
                    if (error != SystemError::InvalidFunction)
                        card_.step("receive ring", "IOCTL_TVD_GET_BAR_REGISTER", error);
                    return false;
                }
                words[i] = record.value;
            }
            text += "card data counter " + std::to_string(words[0]) + " bytes (ring write " + hex(words[1], 6)
                  + ", read " + hex(words[2], 6) + ")";
            return show(text, levelEvents);
        }
        return false;
    }

private:
    bool show(std::string& text, unsigned levelEvents)
    {
        if (levelEvents > 0)
            text += "  level reached " + std::to_string(levelEvents) + "x";
        std::printf("  %s\n", text.c_str());
        std::fflush(stdout);
        return true;
    }

    // Drains the ring as the library does: a buffer of the reported size, filled by the driver.
    std::string receive(uint32_t available)
    {
        if (!receiveAvailable_)
            return {};
        if (!facts_.interfaceVersion2) {
            receiveAvailable_ = false;
            return "(packets not fetched: the card was not initialised for 64-bit lists)";
        }
        std::vector<std::byte> buffer(available);
        const tvd::ReceiveRequestV2 request{card_.ownerId(), 0, reinterpret_cast<uintptr_t>(buffer.data())};
        const auto r = card_.control(tvd::IOCTL_TVD_RECEIVE, &request, sizeof request, buffer.data(), available);
        if (r.error == SystemError::InvalidFunction) {
            receiveAvailable_ = false;
            return "(packets not fetched: IOCTL_TVD_RECEIVE is not available yet)";
        }
        if (!r.ok()) {
            card_.step("receive", "IOCTL_TVD_RECEIVE", r.error);
            return {};
        }
        const size_t written = std::min<size_t>(r.bytesReturned, buffer.size());
        const PacketCounts counts = countPacketList(std::span(buffer.data(), written), request.bufferAddress);
        received_ += counts;
        return "received " + describePacketCounts(counts);
    }

    Card& card_;
    const CardFacts& facts_;
    bool levelAvailable_ = true;
    bool registersAvailable_ = true;
    bool receiveAvailable_ = true;
    PacketCounts received_;
};

int run(const Options& options)
{
    const char* hardware = std::getenv("TARVIC_SIM_HARDWARE");
    std::printf("card_monitor: simulated hardware from %s\n",
                hardware && *hardware ? hardware : "the built-in description");

    std::unique_ptr<Card> card = openFirstCard();
    if (!card)
        return 1;
    std::printf("Card in slot %u: %s (owner id %" PRIu32 ")\n", card->slot(),
                deviceName(card->slot(), card->ownerId()).c_str(), card->ownerId());
    printDriver();
    const CardFacts facts = printIdentity(*card);

    if (options.seconds > 0) {
        std::printf("Reception\n");
        Reception reception(*card, facts);
        reception.start();
        RingWatch watch(*card, facts);
        std::printf("Receive ring, once a second for %u s\n", options.seconds);
        if (!watch.look(0, 0)) {
            line("receive ring", "not available yet (IOCTL_TVD_RECEIVE_LEVEL, IOCTL_TVD_GET_BAR_REGISTER)");
        } else {
            auto tick = std::chrono::steady_clock::now();
            for (unsigned second = 1; second <= options.seconds; ++second) {
                tick += std::chrono::seconds(1);
                std::this_thread::sleep_until(tick);
                unsigned levelEvents = 0;
                while (reception.levelEventRegistered() && reception.levelEvent().wait(std::chrono::milliseconds(0)))
                    ++levelEvents;
                if (!watch.look(second, levelEvents)) {
                    line("receive ring", "can no longer be read");
                    break;
                }
            }
            if (watch.received().total > 0)
                std::printf("Received in all: %s\n", describePacketCounts(watch.received()).c_str());
        }
        std::printf("Stopping reception\n");
    }

    if (card->failures() > 0) {
        std::fprintf(stderr, "card_monitor: %d step%s failed (see above)\n", card->failures(),
                     card->failures() == 1 ? "" : "s");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    switch (parseArguments(argc, argv, options)) {
    case 1:
        return 0;
    case 2:
        return 2;
    default:
        break;
    }
    const int status = run(options);
    std::fflush(stdout);
    return status;
}
