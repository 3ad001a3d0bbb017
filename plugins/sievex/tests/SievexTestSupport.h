#pragma once

// What the filter's tests share: readable settings in failures, settings written and read through
// the section, and the records the accept rule reads, written byte by byte at their offsets.

#include "packet/tests/RecordImage.h"
#include "plugins/sievex/FilterSection.h"
#include "plugins/sievex/FilterSettings.h"

#include <QDomDocument>

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace sievextest {

// A parameterised case's description as a test name: what GoogleTest does not take in a name
// becomes '_'.
inline std::string TestName(std::string description)
{
    for (char& c : description)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return description;
}

// A "Filter" element in a document of its own.
struct Section {
    QDomDocument document;
    QDomElement filter;

    Section() : filter(document.createElement("Filter")) { document.appendChild(filter); }

    // The element of `xml`, a "Filter" element's text.
    static Section parse(const QString& xml)
    {
        Section section;
        section.document = QDomDocument();
        EXPECT_TRUE(section.document.setContent(xml)) << xml.toStdString();
        section.filter = section.document.documentElement();
        return section;
    }

    QString text() const { return document.toString(-1); }
};

inline QString SavedText(const FilterSettings& settings)
{
    Section section;
    FilterSection::save(settings, section.filter);
    return section.text();
}

inline FilterSettings Loaded(const QString& xml)
{
    return FilterSection::load(Section::parse(xml).filter);
}

// Records by packet type with the fields the filter reads, at the offsets of the record layout.
// `fill` is every other byte, so a rule that reads a wrong byte shows.
using recordtest::Image;

inline Image Typed(uint32_t type, uint8_t fill)
{
    return Image(fill).u32(0, type);
}
// Received FlexRay frame: frame-id word at 20 (bit 13 set when it carries data), channel at 24,
// status at 28 (bit 0 valid).
inline Image Frame(uint16_t idWord, uint32_t channel, bool valid, uint8_t fill)
{
    Image image = Typed(2, fill).u16(20, idWord).u32(24, channel);
    return image.u8(28, uint8_t((image.bytes[28] & ~1) | (valid ? 1 : 0)));
}
// Transmit acknowledge: frame-id word at 20, length byte at 22 (bit 7 valid), channel at 284.
inline Image Ack(uint16_t idWord, uint32_t channel, bool valid, uint8_t fill)
{
    return Typed(6, fill).u16(20, idWord).u8(22, valid ? 0x85 : 0x05).u32(284, channel);
}
inline Image ErrorPacket(uint32_t errorType, uint8_t fill)
{
    return Typed(3, fill).u32(8, errorType);
}
// CAN data frame: identifier word at 8 (bit 29 extended), flags byte 17 (bit 4 transmitted, bit 5
// remote), controller at 24.
inline Image CanFrame(uint32_t idWord, uint8_t flags, uint32_t controller, uint8_t fill)
{
    return Typed(10, fill).u32(8, idWord).u8(17, flags).u32(24, controller);
}
// CAN error: controller at 28.
inline Image CanErrorPacket(uint32_t controller, uint8_t fill)
{
    return Typed(11, fill).u32(28, controller);
}

// Every flag of the settings off.
inline FilterSettings AllOff()
{
    FilterSettings s;
    s.showNULL = s.showData = s.showValid = s.showInValid = false;
    s.showFlexRay = s.showCAN = s.showTX = s.showRX = s.showInfo = s.showState = s.showError = false;
    s.showNotification = s.showNM = s.showTrigger = false;
    s.m_showCANTX = s.m_showCANRX = s.showCANERROR = false;
    s.m_ShowCanData = s.m_ShowCanRemote = s.m_ShowCanStandard = s.m_ShowCanExtended = false;
    return s;
}

} // namespace sievextest

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Failures show the settings as their section and the identifier set as intervals.
inline void PrintTo(const FilterSettings& settings, std::ostream* out)
{
    *out << sievextest::SavedText(settings).toStdString() << " CanIdSet:";
    for (const CanIdIntervals::Interval& interval : settings.CanIdSet.intervals())
        *out << " " << interval.first << "-" << interval.last;
}
