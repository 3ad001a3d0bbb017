/*
 * Turns a JSON text into the list of cards to simulate, or supplies a built-in pair when no text
 * is named. load() finds the text and parse() reads it through one helper per level: card, bus,
 * frame, pattern. Each helper carries the path of the value it reads, so that an error can say
 * where it is, and errors travel as exceptions up to parse(), which turns them into an Expected
 * error. A card's defaults depend on its family and on values read earlier, so the order of
 * reading in card() matters.
 */
#include "sim/card/HardwareDescription.h"

#include "platform/RuntimeDirectory.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sim {

using json = nlohmann::json;
using platform::SystemError;

namespace {

// A description error that names where in the file it is.
struct DescriptionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Gives messages such as "cards[0].type: must be 5, 7, 8 or 9". Being noreturn, it may end a
// function that must return a value, as in channels().
[[noreturn]] void fail(const std::string& where, const std::string& what)
{
    throw DescriptionError(where + ": " + what);
}

// Numbers may be JSON numbers or texts such as "0x60301".
uint64_t number(const json& j, const std::string& where, uint64_t max)
{
    uint64_t value = 0;
    // The parser stores non-negative integers as unsigned, so the signed branch below mainly meets
    // negative ones.
    if (j.is_number_unsigned()) {
        value = j.get<uint64_t>();
    } else if (j.is_number_integer()) {
        if (j.get<int64_t>() < 0)
            fail(where, "must not be negative");
        value = static_cast<uint64_t>(j.get<int64_t>());
    } else if (j.is_string()) {
        const std::string text = j.get<std::string>();
        // Twenty characters are enough for the largest 64-bit number written in decimal.
        if (text.empty() || text.size() > 20)
            fail(where, "is not a number");
        size_t used = 0;
        try {
            // Base 0 lets the prefix choose: "0x10" is 16, "10" is 10 and "010" is octal 8. A
            // value too large for 64 bits throws and is reported as not a number.
            value = std::stoull(text, &used, 0);
        } catch (const std::exception&) {
            fail(where, "is not a number");
        }
        // stoull stops at the first character it cannot use: "12x" uses 2 of 3 characters and is
        // refused.
        if (used != text.size() || text[0] == '-')
            fail(where, "is not a number");
    } else {
        // Fractions, null and other types end here. A required key that is absent is passed in as
        // null, so it gets this message too.
        fail(where, "must be a number");
    }
    // Callers narrow the result with a cast, so max must fit the type they cast to.
    if (value > max)
        fail(where, "is above " + std::to_string(max));
    return value;
}

uint64_t numberOr(const json& obj, const char* key, const std::string& where, uint64_t max, uint64_t fallback)
{
    const auto it = obj.find(key);
    // The fallback is returned as it is, without a check against max.
    return it == obj.end() ? fallback : number(*it, where + "." + key, max);
}

bool flagOr(const json& obj, const char* key, const std::string& where, bool fallback)
{
    const auto it = obj.find(key);
    if (it == obj.end())
        return fallback;
    if (!it->is_boolean())
        fail(where + "." + key, "must be true or false");
    return it->get<bool>();
}

const json& arrayAt(const json& obj, const char* key, const std::string& where)
{
    // The function returns a reference, so the list for an absent key must outlive the call.
    // Otherwise the reference points into obj, which has to stay alive while the list is used.
    static const json empty = json::array();
    const auto it = obj.find(key);
    if (it == obj.end())
        return empty;
    if (!it->is_array())
        fail(where + "." + key, "must be a list");
    return *it;
}

void requireObject(const json& j, const std::string& where)
{
    if (!j.is_object())
        fail(where, "must be an object");
}

// Reads either a name ("counter" or "ramp") or an object with "constant" or "bytes". Without the
// key the default PayloadPattern stands.
PayloadPattern pattern(const json& obj, const std::string& where)
{
    PayloadPattern p;
    const auto it = obj.find("pattern");
    if (it == obj.end())
        return p;
    const std::string at = where + ".pattern";
    if (it->is_string()) {
        const std::string name = it->get<std::string>();
        if (name == "counter")
            p.kind = PayloadPattern::Kind::Counter;
        else if (name == "ramp")
            p.kind = PayloadPattern::Kind::Ramp;
        else
            fail(at, "unknown pattern \"" + name + "\"");
        return p;
    }
    requireObject(*it, at);
    // If both keys are given, "constant" wins and "bytes" is not looked at.
    if (it->contains("constant")) {
        p.kind = PayloadPattern::Kind::Constant;
        p.value = static_cast<uint8_t>(number(it->at("constant"), at + ".constant", 0xFF));
    } else if (it->contains("bytes")) {
        p.kind = PayloadPattern::Kind::Bytes;
        const json& bytes = arrayAt(*it, "bytes", at);
        // 254 bytes is the largest FlexRay payload, 127 words of two bytes.
        if (bytes.empty() || bytes.size() > 254)
            fail(at + ".bytes", "must hold 1 to 254 bytes");
        for (size_t i = 0; i < bytes.size(); ++i)
            p.bytes.push_back(static_cast<uint8_t>(number(bytes[i], at + ".bytes[" + std::to_string(i) + "]", 0xFF)));
    } else {
        fail(at, "needs \"constant\" or \"bytes\"");
    }
    return p;
}

uint32_t channels(const json& obj, const std::string& where)
{
    const auto it = obj.find("channels");
    // The result is a bit mask, 1 for A and 2 for B, and an absent key means both.
    if (it == obj.end())
        return 3;
    if (!it->is_string())
        fail(where + ".channels", "must be \"A\", \"B\" or \"AB\"");
    const std::string text = it->get<std::string>();
    if (text == "A")
        return 1;
    if (text == "B")
        return 2;
    if (text == "AB")
        return 3;
    fail(where + ".channels", "must be \"A\", \"B\" or \"AB\"");
}

// Reads the cluster's timing before its frames, because a frame without a length takes the static
// payload length of its cluster.
FlexRayClusterDescription flexrayBus(const json& j, const std::string& where)
{
    requireObject(j, where);
    FlexRayClusterDescription bus;
    FlexRayTiming& t = bus.timing;
    t.bitrate = static_cast<uint32_t>(numberOr(j, "bitrate", where, 10'000'000, t.bitrate));
    if (t.bitrate != 10'000'000 && t.bitrate != 5'000'000 && t.bitrate != 2'500'000)
        fail(where + ".bitrate", "must be 10000000, 5000000 or 2500000");
    // A cycle given alone has macroticks of 1 µs.
    const uint64_t cycleUs = numberOr(j, "cycleUs", where, 16000, t.cycleNs / 1000);
    if (cycleUs < 100)
        fail(where + ".cycleUs", "must be at least 100");
    t.cycleNs = cycleUs * 1000;
    t.macroticks =
        static_cast<uint32_t>(numberOr(j, "macroticks", where, 16000, j.contains("cycleUs") ? cycleUs : t.macroticks));
    // A 5000 µs cycle is 5,000,000 ns: 5000 macroticks of 1000 ns pass, while 3000 would give
    // 1666.67 ns each and are refused.
    if (t.macroticks < 10 || t.cycleNs % t.macroticks != 0)
        fail(where + ".macroticks", "must divide the cycle into whole nanoseconds, at least 10");
    t.staticSlots = static_cast<uint32_t>(numberOr(j, "staticSlots", where, 1023, t.staticSlots));
    t.staticSlotMt = static_cast<uint32_t>(numberOr(j, "staticSlotMacroticks", where, 1023, t.staticSlotMt));
    t.payloadLengthStatic =
        static_cast<uint32_t>(numberOr(j, "payloadLengthStatic", where, 127, t.payloadLengthStatic));
    t.minislots = static_cast<uint32_t>(numberOr(j, "minislots", where, 7986, t.minislots));
    t.minislotMt = static_cast<uint32_t>(numberOr(j, "minislotMacroticks", where, 63, t.minislotMt));
    if (t.staticSlots < 2 || t.staticSlotMt == 0)
        fail(where + ".staticSlots", "a cluster needs at least two static slots of at least one macrotick");
    // The segments are judged together once all timing fields are read, since each may be in range
    // alone and the sum still not fit.
    if (!t.plausible())
        fail(where, "the static and dynamic segments do not fit into the cycle");
    const json& frames = arrayAt(j, "frames", where);
    for (size_t i = 0; i < frames.size(); ++i) {
        const std::string at = where + ".frames[" + std::to_string(i) + "]";
        requireObject(frames[i], at);
        RemoteFlexRayFrame f;
        // A missing id becomes null here, which number() refuses with the path of the id.
        f.id = static_cast<uint32_t>(number(frames[i].contains("id") ? frames[i]["id"] : json(), at + ".id", 2047));
        if (f.id == 0)
            fail(at + ".id", "must be 1 to 2047");
        f.channels = channels(frames[i], at);
        f.base = static_cast<uint32_t>(numberOr(frames[i], "base", at, 64, 1));
        // A single set bit makes a power of two. These divide the 64-cycle count evenly, so the
        // spacing holds across the wrap: base 4 sends in cycle 60 and then in 0, whereas base 3
        // would send in 63 and again in 0.
        if (f.base == 0 || (f.base & (f.base - 1)) != 0)
            fail(at + ".base", "must be 1, 2, 4, 8, 16, 32 or 64");
        f.offset = static_cast<uint32_t>(numberOr(frames[i], "offset", at, 63, 0));
        if (f.offset >= f.base)
            fail(at + ".offset", "must be below base");
        // A static frame may be given another length than the cluster's; the bus then marks it as
        // a content error.
        f.lengthWords = static_cast<uint32_t>(numberOr(frames[i], "lengthWords", at, 127, t.payloadLengthStatic));
        f.sync = flagOr(frames[i], "sync", at, false);
        f.startup = flagOr(frames[i], "startup", at, false);
        f.pattern = pattern(frames[i], at);
        bus.frames.push_back(f);
    }
    return bus;
}

// Reads one CAN bus; times are given in microseconds and kept in nanoseconds.
CanBusDescription canBus(const json& j, const std::string& where)
{
    requireObject(j, where);
    CanBusDescription bus;
    bus.bitrate = static_cast<uint32_t>(numberOr(j, "bitrate", where, 1'000'000, 500'000));
    if (bus.bitrate < 10'000)
        fail(where + ".bitrate", "must be at least 10000");
    bus.silentNodes = static_cast<uint32_t>(numberOr(j, "silentNodes", where, 100, 0));
    const json& frames = arrayAt(j, "frames", where);
    for (size_t i = 0; i < frames.size(); ++i) {
        const std::string at = where + ".frames[" + std::to_string(i) + "]";
        requireObject(frames[i], at);
        RemoteCanFrame f;
        // Read before the id because it sets the id's limit: 29 bits for an extended frame, 11
        // bits for a standard one.
        f.frame.extended = flagOr(frames[i], "extended", at, false);
        f.frame.id = static_cast<uint32_t>(number(frames[i].contains("id") ? frames[i]["id"] : json(), at + ".id",
                                                  f.frame.extended ? 0x1FFFFFFF : 0x7FF));
        f.frame.remote = flagOr(frames[i], "remote", at, false);
        f.frame.dlc = static_cast<uint8_t>(numberOr(frames[i], "dlc", at, 15, 8));
        // The limit of 60,000,000 µs becomes 60,000,000,000 ns, which needs the 64-bit fields.
        f.periodNs = numberOr(frames[i], "periodUs", at, 60'000'000, 10'000) * 1000;
        f.offsetNs = numberOr(frames[i], "offsetUs", at, 60'000'000, 0) * 1000;
        f.pattern = pattern(frames[i], at);
        bus.frames.push_back(f);
    }
    return bus;
}

// Declared ahead because card() uses it and it is defined further down, after the default buses.
void giveBuiltInTraffic(CardDescription& c);

// Settles the family first, as it selects the defaults, then the controller counts, the flash and
// its slots, the images and last the buses. Each step checks against values fixed by the earlier
// ones.
CardDescription card(const json& j, const std::string& where)
{
    requireObject(j, where);
    CardDescription c;
    if (const auto it = j.find("family"); it != j.end()) {
        // A family that is not a text becomes an empty one and so meets the same error as an
        // unknown name.
        const std::string family = it->is_string() ? it->get<std::string>() : "";
        if (family == "pci")
            c.family = CardFamily::Pci;
        else if (family == "usb")
            c.family = CardFamily::Usb;
        else
            fail(where + ".family", "must be \"pci\" or \"usb\"");
    }
    const bool usb = c.family == CardFamily::Usb;
    if (usb) {
        // USB defaults: one E-Ray with its self-synchronisation unit, three CAN controllers, 8 MB flash
        // with three image slots. The firmware word has the PCI cards' format (major in bits 16-23,
        // minor 8-15, build 0-7): 6.4.0.16, new enough for a 64-bit library.
        c.type = 14;
        c.firmwareVersion = 0x00060410;
        c.flexray = 1;
        c.can = 3;
        c.selfSync = 1;
        c.canPresentMask = 0x07;
        c.flashBytes = 0x800000;
        c.slots = SlotLayout{0x20000, 0x280000, 3};
    }
    c.type = static_cast<uint32_t>(numberOr(j, "type", where, 0xFFFF, c.type));
    // For a USB card the key may be given, but only with the value 14 it already has.
    if (usb ? c.type != 14 : (c.type != 5 && c.type != 7 && c.type != 8 && c.type != 9))
        fail(where + ".type", usb ? "a USB card is type 14" : "must be 5, 7, 8 or 9");
    if (const auto it = j.find("serial"); it != j.end()) {
        if (!it->is_string() || it->get<std::string>().empty() || it->get<std::string>().size() > 15)
            fail(where + ".serial", "must be a text of 1 to 15 characters");
        c.serial = it->get<std::string>();
    } else if (usb) {
        c.serial = "200001";
    }
    c.vendorId = static_cast<uint32_t>(numberOr(j, "vendorId", where, 0xFFFF, c.vendorId));
    c.firmwareVersion = static_cast<uint32_t>(numberOr(j, "firmwareVersion", where, 0xFFFFFFFF, c.firmwareVersion));
    c.hardwareVersion = static_cast<uint32_t>(numberOr(j, "hardwareVersion", where, 0xFFFFFFFF, c.hardwareVersion));
    // The four feature bits sit at the top of the word: 5 in the description becomes 0x50000000.
    // The default is shifted down first, so that it comes back unchanged.
    c.features = static_cast<uint32_t>(numberOr(j, "features", where, 0xF, c.features >> 28)) << 28;
    c.flexray = static_cast<uint32_t>(numberOr(j, "flexray", where, usb ? 1 : 4, c.flexray));
    c.can = static_cast<uint32_t>(numberOr(j, "can", where, usb ? 3 : 8, c.can));
    // A PCI-family card with one FlexRay controller carries the self-synchronisation unit: the
    // driver takes it as present whenever the card reports exactly one FlexRay controller.
    if (!usb && c.flexray == 1)
        c.selfSync = 1;
    // Read after the default above, so a description can still set 0 or 1 itself.
    c.selfSync = static_cast<uint32_t>(numberOr(j, "selfSync", where, 1, c.selfSync));
    // Unless given, the mask has one bit per CAN controller: 3 controllers give 0x07, 8 give 0xFF.
    c.canPresentMask = static_cast<uint32_t>(numberOr(j, "canPresentMask", where, 0xFF, (1u << c.can) - 1));
    c.flashBytes = static_cast<uint32_t>(numberOr(j, "flashBytes", where, 0x4000000, c.flashBytes));
    // 0x20000 is the flash's sector size, so the array is made of whole sectors, at least one.
    if (c.flashBytes < 0x20000 || c.flashBytes % 0x20000 != 0)
        fail(where + ".flashBytes", "must be a multiple of 128 KiB");
    // A smaller flash keeps as many whole slots as fit rather than being refused. A USB card cut
    // to 0x400000 bytes has 0x3E0000 left after the first 0x20000, room for one slot of 0x280000.
    // A flash that ends at or before the first slot has none.
    if (c.slots.slots > 0 && c.slots.base(c.slots.slots) > c.flashBytes)
        c.slots.slots =
            c.flashBytes > c.slots.firstSlotBase ? (c.flashBytes - c.slots.firstSlotBase) / c.slots.slotBytes : 0;
    if (c.slots.slots > 0 && c.bootSlot >= c.slots.slots)
        c.bootSlot = 0; // a flash with room for the factory image only starts that one
    // The default has already been fitted to the slots, so the check below refuses only a boot
    // slot that the description itself names.
    c.bootSlot = static_cast<uint32_t>(numberOr(j, "bootSlot", where, 8, c.bootSlot));
    if (c.slots.slots > 0 && c.bootSlot >= c.slots.slots)
        fail(where + ".bootSlot", "names no image slot");
    const json& images = arrayAt(j, "images", where);
    for (size_t i = 0; i < images.size(); ++i) {
        const std::string at = where + ".images[" + std::to_string(i) + "]";
        requireObject(images[i], at);
        ImageDescription image;
        image.slot =
            static_cast<uint32_t>(number(images[i].contains("slot") ? images[i]["slot"] : json(), at + ".slot", 8));
        // On a card with no slots any image is refused here. Images naming the same slot are all
        // kept, in list order.
        if (image.slot >= c.slots.slots)
            fail(at + ".slot", "names no image slot");
        // An image without its own words takes its type from the card's controller counts and its
        // version from the card's firmware, so both must have been read by now.
        image.typeWord =
            static_cast<uint32_t>(numberOr(images[i], "type", at, 0xFFFFFFFF, imageTypeWord(c.flexray, c.can)));
        image.versionWord = static_cast<uint32_t>(numberOr(images[i], "version", at, 0xFFFFFFFF, c.firmwareVersion));
        c.images.push_back(image);
    }
    const json& fr = arrayAt(j, "flexrayBuses", where);
    // Fewer buses than controllers are accepted; buses belong to controllers by their place in the
    // list.
    if (fr.size() > c.flexray)
        fail(where + ".flexrayBuses", "more buses than FlexRay controllers");
    for (size_t i = 0; i < fr.size(); ++i)
        c.flexrayBuses.push_back(flexrayBus(fr[i], where + ".flexrayBuses[" + std::to_string(i) + "]"));
    const json& can = arrayAt(j, "canBuses", where);
    if (can.size() > c.can)
        fail(where + ".canBuses", "more buses than CAN controllers");
    for (size_t i = 0; i < can.size(); ++i)
        c.canBuses.push_back(canBus(can[i], where + ".canBuses[" + std::to_string(i) + "]"));
    // The steady traffic of the built-in cards on every bus of the card.
    if (const auto it = j.find("traffic"); it != j.end()) {
        if (!it->is_string() || it->get<std::string>() != "built-in")
            fail(where + ".traffic", "must be \"built-in\"");
        // An empty list counts as absent here, so it may stand beside "traffic".
        if (!fr.empty() || !can.empty())
            fail(where + ".traffic", "names the buses' traffic beside flexrayBuses or canBuses");
        giveBuiltInTraffic(c);
    }
    return c;
}

// Steady traffic for the built-in description: the standard cluster, kept running by two coldstart
// nodes, with static and dynamic frames on both channels, and a few periodic CAN frames per bus.
FlexRayClusterDescription defaultCluster(uint32_t variant)
{
    FlexRayClusterDescription bus;
    for (uint32_t id : {1u, 2u}) {
        RemoteFlexRayFrame f;
        // Variant 0 uses ids 1 and 2, variant 3 uses 7 and 8, so with at most four controllers the
        // pair stays below the frames from id 10 on. Both send sync and startup frames, which
        // gives the bus the two coldstart nodes it needs.
        f.id = id + variant * 2;
        f.sync = f.startup = true;
        bus.frames.push_back(f);
    }
    // Ten ids, 10, 13 and so on up to 37. Odd ones go on both channels and even ones on A; 16 and
    // 28 are sent every second cycle; 10 and 25 carry a ramp and the others a counter.
    for (uint32_t id = 10; id < 40; id += 3) {
        RemoteFlexRayFrame f;
        f.id = id;
        f.channels = id % 2 ? 3 : 1;
        f.base = id % 4 == 0 ? 2 : 1;
        f.pattern.kind = id % 5 == 0 ? PayloadPattern::Kind::Ramp : PayloadPattern::Kind::Counter;
        bus.frames.push_back(f);
    }
    RemoteFlexRayFrame dynamic;
    // Sent on channel B alone, in cycles 1, 5, 9 and so on.
    dynamic.id = 70;
    dynamic.lengthWords = 4;
    dynamic.channels = 2;
    dynamic.base = 4;
    dynamic.offset = 1;
    bus.frames.push_back(dynamic);
    return bus;
}

CanBusDescription defaultCanBus(uint32_t index)
{
    CanBusDescription bus;
    bus.bitrate = 500'000;
    const uint32_t ids[] = {0x100, 0x200, 0x7DF};
    const uint64_t periods[] = {10'000'000, 20'000'000, 100'000'000};
    for (size_t i = 0; i < 3; ++i) {
        RemoteCanFrame f;
        // The bus index keeps ids apart between buses: bus 1 sends 0x101, 0x201 and 0x7E0. Even
        // bus 7 stays within 11 bits, with 0x7E6.
        f.frame.id = ids[i] + index;
        // The lengths come out as 8, 6 and 4, and the offsets below as 0, 1 and 2 ms, so the three
        // frames do not all start at the same moment.
        f.frame.dlc = static_cast<uint8_t>(8 - 2 * i);
        f.periodNs = periods[i];
        f.offsetNs = i * 1'000'000;
        bus.frames.push_back(f);
    }
    RemoteCanFrame extended;
    extended.frame.id = 0x18FEF100 + index;
    extended.frame.extended = true;
    extended.frame.dlc = 8;
    extended.periodNs = 50'000'000;
    bus.frames.push_back(extended);
    return bus;
}

// The built-in cards' steady traffic on every bus of `c`: a USB card's cluster is the first one's.
void giveBuiltInTraffic(CardDescription& c)
{
    // On a PCI card each controller's cluster gets its own coldstart ids.
    for (uint32_t i = 0; i < c.flexray; ++i)
        c.flexrayBuses.push_back(defaultCluster(c.family == CardFamily::Usb ? 0 : i));
    for (uint32_t i = 0; i < c.can; ++i)
        c.canBuses.push_back(defaultCanBus(i));
}

} // namespace

uint64_t CardDescription::serialNumber() const
{
    uint64_t value = 0;
    for (char ch : serial) {
        // Reads the leading digits: "12AB" gives 12 and "AB" gives 0. The second test stops before
        // value * 10 + 9 could exceed 64 bits.
        if (!std::isdigit(static_cast<unsigned char>(ch)) || value > (UINT64_MAX - 9) / 10)
            break;
        value = value * 10 + uint64_t(ch - '0');
    }
    return value;
}

std::string CardDescription::fileStem() const
{
    std::string stem;
    // Characters other than letters and digits become underscores so the serial can be part of a
    // file name: "A/1" on a PCI card gives "pci-A_1".
    for (char ch : serial)
        stem += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return (family == CardFamily::Usb ? "usb-" : "pci-") + stem;
}

HardwareDescription HardwareDescription::builtIn()
{
    HardwareDescription hw;
    CardDescription pci;
    const uint32_t pciImage = imageTypeWord(pci.flexray, pci.can);
    // Slot 0 holds an image of a fixed version and slot 1 one with the card's own firmware
    // version.
    pci.images = {{0, pciImage, 0x00060100}, {1, pciImage, pci.firmwareVersion}};
    giveBuiltInTraffic(pci);
    hw.cards.push_back(pci);

    // Built through card() from the family alone, so this card has the same defaults as a USB card
    // in a description file.
    CardDescription usb = card(json{{"family", "usb"}}, "built-in");
    const uint32_t usbImage = imageTypeWord(usb.flexray, usb.can);
    usb.images = {{0, usbImage, 0x00060300}, {1, usbImage, usb.firmwareVersion}};
    giveBuiltInTraffic(usb);
    hw.cards.push_back(usb);
    return hw;
}

platform::Expected<HardwareDescription> HardwareDescription::parse(std::string_view text)
{
    // The helpers throw on the first problem, so the caller gets either a complete description or
    // one error, never a partly filled list.
    try {
        const json doc = json::parse(text.begin(), text.end());
        requireObject(doc, "description");
        HardwareDescription hw;
        const json& cards = arrayAt(doc, "cards", "description");
        if (cards.size() > 14)
            fail("description.cards", "at most 8 PCI-family and 6 USB cards");
        for (size_t i = 0; i < cards.size(); ++i)
            hw.cards.push_back(card(cards[i], "cards[" + std::to_string(i) + "]"));
        return hw;
    } catch (const json::exception& e) {
        return platform::Error(SystemError::InvalidParameter, std::string("not a valid JSON text: ") + e.what());
    } catch (const DescriptionError& e) {
        return platform::Error(SystemError::InvalidParameter, e.what());
    }
}

platform::Expected<HardwareDescription> HardwareDescription::load()
{
    const char* path = std::getenv("TARVIC_SIM_HARDWARE");
    // An unset or empty variable selects the built-in cards. A path that cannot be read is an
    // error and does not fall back to them.
    if (!path || !*path)
        return builtIn();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return platform::Error(SystemError::FileNotFound, std::string("cannot read the hardware description ") + path);
    std::ostringstream text;
    text << in.rdbuf();
    auto hw = parse(text.str());
    // Keeps the error code and puts the path before the reason, since parse() knows only the text.
    if (!hw)
        return platform::Error(hw.error().code(), std::string(path) + ": " + hw.error().reason());
    return hw;
}

std::string simulationStateFolder()
{
    return platform::stateDirectory();
}

} // namespace sim
