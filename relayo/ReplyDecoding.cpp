/*
 * Copies the payloads of device replies into the caller's records and packs one record type for
 * sending. Each decoder first checks that the payload is long enough and returns false before
 * touching an output, which the caller reports as no reply. A null output is skipped and still
 * gives true, so the result speaks only of the reply's length. Bytes beyond the expected size are
 * ignored.
 */
#include "relayo/ReplyDecoding.h"

#include "relayo/DeviceFrame.h"

#include <cstring>

using namespace relayo::frame;

namespace relayo::reply {

bool Version(std::span<const uint8_t> p, uint8_t* version)
{
    if (p.size() < 4)
        return false;
    if (version)
        std::memcpy(version, p.data(), 4);
    return true;
}

// Bytes 2 and 3 are not used. The id is written out by shifts, so its order is the same on any
// host: 0x01020304 becomes 04 03 02 01.
bool ConnectedHw(std::span<const uint8_t> p, uint8_t* kind, int* count, uint8_t* id, bool* flag)
{
    if (p.size() < 12)
        return false;
    if (kind)
        *kind = p[0];
    if (count)
        *count = p[1];
    if (id) {
        const uint32_t value = U32(&p[4]);
        for (int i = 0; i < 4; ++i)
            id[i] = uint8_t(value >> (8 * i));
    }
    if (flag)
        *flag = U32(&p[8]) != 0;
    return true;
}

bool Value64(std::span<const uint8_t> p, uint64_t* value)
{
    if (p.size() < 8)
        return false;
    if (value)
        *value = U64Halves(p.data());
    return true;
}

bool Mac(std::span<const uint8_t> p, COM_MacAddress* mac)
{
    if (p.size() < sizeof(COM_MacAddress))
        return false;
    if (mac)
        std::memcpy(mac->bytes, p.data(), sizeof mac->bytes);
    return true;
}

bool NicConfig(std::span<const uint8_t> p, COM_NicConfig* config)
{
    if (p.size() < sizeof(COM_NicConfig))
        return false;
    if (config)
        std::memcpy(config->bytes, p.data(), sizeof config->bytes);
    return true;
}

// The 62 bytes are 8 for the serial number, 4 for the version, 16 and 32 for the two tables, one
// value and one flag byte, of which only the top bit is read.
bool HwConfig(std::span<const uint8_t> p, COM_HwConfig* c)
{
    if (p.size() < 62)
        return false;
    if (!c)
        return true;
    c->serialNumber = U64Halves(p.data());
    std::memcpy(c->hardwareVersion, &p[8], 4);
    for (int i = 0; i < 16; ++i)
        c->baseConfig[i] = p[12 + i];
    for (int i = 0; i < 32; ++i)
        c->moduleConfig[i] = p[28 + i];
    c->configValue = p[60];
    c->configFlag = (p[61] & 0x80) != 0;
    return true;
}

bool SwConfig(std::span<const uint8_t> p, COM_SwConfig* c)
{
    if (p.size() < 16)
        return false;
    if (!c)
        return true;
    // One bit per flag, lowest first: 5 sets flags 0 and 2. Bit 7 is not handed out.
    for (int k = 0; k < 7; ++k)
        c->flags[k] = uint8_t(p[0] >> k & 1);
    c->value1 = U32(&p[8]);
    c->value2 = U32(&p[12]);
    return true;
}

bool FpgaConfig(std::span<const uint8_t> p, COM_FpgaConfig* c)
{
    // The first test guards the read of p[0] in the second. Two entries need 4 + 32 = 36 bytes.
    // The count can reach 255, so entries must have room for that many.
    if (p.size() < 4 || p.size() < 4 + 16 * size_t(p[0]))
        return false;
    if (!c)
        return true;
    c->count = p[0];
    for (size_t i = 0; i < p[0]; ++i) {
        const uint8_t* e = &p[4 + 16 * i];
        c->entries[i].id = U32(e);
        std::memcpy(c->entries[i].version, e + 4, 4);
        c->entries[i].size = U32(e + 8);
        std::memcpy(c->entries[i].extra, e + 12, 4);
    }
    return true;
}

bool DeviceStatus(std::span<const uint8_t> p, COM_DeviceStatus* s)
{
    // Byte 1 is the number of values that follow; values past that count keep their old contents.
    if (p.size() < 2 || p.size() < 2 + size_t(p[1]))
        return false;
    if (!s)
        return true;
    s->state = p[0];
    s->count = p[1];
    for (size_t i = 0; i < p[1]; ++i)
        s->values[i] = p[2 + i];
    return true;
}

bool RbsStatus(std::span<const uint8_t> p, COM_RbsStatus* s)
{
    // Here the count is in byte 1, not byte 0: three entries need 4 + 18 = 22 bytes.
    if (p.size() < 4 || p.size() < 4 + 6 * size_t(p[1]))
        return false;
    if (!s)
        return true;
    s->state = p[0];
    s->count = p[1];
    for (size_t i = 0; i < p[1]; ++i) {
        const uint8_t* e = &p[4 + 6 * i];
        COM_RbsEntry& entry = s->entries[i];
        entry.id = e[0];
        // Type and active flag share a byte: 0xC5 gives type 5 and active, with bit 6 dropped.
        entry.type = e[1] & 0x3F;
        entry.active = (e[1] & 0x80) != 0;
        entry.value1 = U16(e + 2);
        entry.value2 = U16(e + 4);
    }
    return true;
}

bool VersionString(std::span<const uint8_t> p, char* text)
{
    if (p.size() < 16)
        return false;
    if (text)
        std::memcpy(text, p.data(), 16);
    return true;
}

bool ManipulationActive(std::span<const uint8_t> p, uint8_t* active)
{
    if (p.empty())
        return false;
    if (active)
        *active = p[0];
    return true;
}

} // namespace relayo::reply

namespace relayo::request {

// The order of the calls is the wire layout, so moving one shifts everything after it. Nothing
// checks the end of out, which must hold RbsManipulationSize bytes; a new field means a larger
// size.
void PackRbsManipulation(const COM_RbsManipulationData& d, uint8_t* out)
{
    // The helpers capture this cursor by reference and move it on, so each write starts where the
    // last ended. A group takes 2 + 3 * 4 = 14 bytes.
    uint8_t* p = out;
    auto byte = [&p](uint8_t v) { *p++ = v; };
    auto word = [&p](uint16_t v) {
        PutU16(p, v);
        p += 2;
    };
    auto value = [&p](uint32_t v) {
        PutU32(p, v);
        p += 4;
    };
    for (const COM_RbsManipulationGroup& g : d.groups) {
        byte(g.byte0);
        byte(g.byte1);
        value(g.value0);
        value(g.value1);
        value(g.value2);
    }
    word(d.word64);
    for (uint8_t b : d.bytes66)
        byte(b);
    word(d.word70);
    byte(d.bytes72[0]);
    byte(d.bytes72[1]);
    value(d.value76);
    word(d.word80);
    for (uint32_t v : d.values84)
        value(v);
    byte(d.bytes104[0]);
    byte(d.bytes104[1]);
}

} // namespace relayo::request
