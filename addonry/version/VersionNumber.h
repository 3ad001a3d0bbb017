#pragma once

#include "protocol/VersionParts.h"

#include <QString>

#include <cstdint>

// A four-part version (major, minor, update, build) as every component holds, packs, shows,
// parses and compares it.
//
// Packed form: one unsigned 32-bit value, major in the top byte, then minor, update and build
// (0x01050000 is 1.5.0.0). The parts themselves are 32 bits wide; packing keeps the low byte of
// each.
//
// operator< and operator> are not an ordering: operator< holds when any one part is smaller
// (2.0.0.0 < 1.5.0.0 and 1.5.0.0 < 2.0.0.0 both hold), so they must never sort or key a container.
// Order versions by their packed value instead.
class VersionNumber {
public:
    // The two text forms: "1.5.0.12" and the firmware form "S6V1-009".
    enum Format { Dotted = 0, Firmware = 1 };

    VersionNumber() = default;
    VersionNumber(const VersionParts& parts);
    // Keeps the low 8 bits of each part; plain integer constants pick this one.
    VersionNumber(int major, int minor, int update, int build);
    // Keeps each part as it is.
    VersionNumber(unsigned int major, unsigned int minor, unsigned int update, unsigned int build);
    explicit VersionNumber(unsigned int packed);
    VersionNumber(const VersionNumber&) = default;
    VersionNumber& operator=(const VersionNumber&) = default;
    virtual ~VersionNumber() = default;

    void clear();

    uint32_t getMajor() const { return parts_.major; }
    uint32_t getMinor() const { return parts_.minor; }
    uint32_t getUpdate() const { return parts_.update; }
    uint32_t getBuild() const { return parts_.build; }
    void setMajor(int value) { parts_.major = static_cast<uint32_t>(value); }
    void setMinor(int value) { parts_.minor = static_cast<uint32_t>(value); }
    void setUpdate(int value) { parts_.update = static_cast<uint32_t>(value); }
    void setBuild(int value) { parts_.build = static_cast<uint32_t>(value); }

    VersionParts getParts() const { return parts_; }
    VersionParts* data() { return &parts_; }
    const VersionParts* data() const { return &parts_; }

    uint32_t toUInt() const;

    VersionNumber& operator=(const VersionParts& parts);
    // A null pointer leaves the value as it is.
    VersionNumber& operator=(const VersionParts* parts);

    // "---" when all parts are 0 or all are 255, whatever the format; an empty text for a format
    // that is neither Dotted nor Firmware.
    QString toString() const;
    QString toString(int format) const;
    static QString toString(unsigned int packed, int format);
    static QString toString(VersionParts parts, int format);

    // Replaces the value by the first dotted version found anywhere in the text, else by the
    // first firmware form, else by 0.0.0.0. Each dotted part may be up to 999.
    VersionNumber& parse(const QString& text);
    // The packed value of the text's version (parts above 255 keep their low byte).
    static uint32_t fromString(const QString& text);

    bool operator==(const VersionNumber& other) const;
    bool operator!=(const VersionNumber& other) const { return !(*this == other); }
    // True when at least one part is smaller than the same part of `other`.
    bool operator<(const VersionNumber& other) const;
    // True when no part is smaller and the two are not equal.
    bool operator>(const VersionNumber& other) const;

private:
    VersionParts parts_{};
};
