/*
 * Holds a version as four separate 32-bit parts and converts it to and from a packed 32-bit value
 * and two text forms. Parsing and unpacking fill the parts; formatting and packing read them back.
 * The static helpers build a temporary object and go through the same member functions, so both
 * routes give the same result. Parts are cut to a byte on packing and in the int constructor,
 * while parsing, the setters and the unsigned constructor can leave larger values in place.
 */
#include "addonry/version/VersionNumber.h"

#include <QRegularExpression>

namespace {

// With Unicode properties \b counts every letter and digit as part of a word, not only ASCII
// ones: "é1.2.3.4" holds no version, just as "x1.2.3.4" does not.
constexpr QRegularExpression::PatternOptions kPatternOptions = QRegularExpression::UseUnicodePropertiesOption;

QString blankText()
{
    return QStringLiteral("---");
}

} // namespace

VersionNumber::VersionNumber(const VersionParts& parts) : parts_(parts) {}

// The mask wraps values outside 0 to 255: 300 becomes 44 and -1 becomes 255.
VersionNumber::VersionNumber(int major, int minor, int update, int build)
    : parts_{static_cast<uint32_t>(major) & 0xFF, static_cast<uint32_t>(minor) & 0xFF,
             static_cast<uint32_t>(update) & 0xFF, static_cast<uint32_t>(build) & 0xFF}
{
}

VersionNumber::VersionNumber(unsigned int major, unsigned int minor, unsigned int update, unsigned int build)
    : parts_{major, minor, update, build}
{
}

// 0x0105000C unpacks to 1.5.0.12. The top byte needs no mask, since the unsigned shift fills with
// zeros.
VersionNumber::VersionNumber(unsigned int packed)
    : parts_{packed >> 24, (packed >> 16) & 0xFF, (packed >> 8) & 0xFF, packed & 0xFF}
{
}

void VersionNumber::clear()
{
    parts_ = VersionParts{};
}

uint32_t VersionNumber::toUInt() const
{
    // Without the masks a wide part would spill into its neighbour: a minor of 256 would set the
    // lowest bit of major.
    return (parts_.major & 0xFF) << 24 | (parts_.minor & 0xFF) << 16 | (parts_.update & 0xFF) << 8
         | (parts_.build & 0xFF);
}

VersionNumber& VersionNumber::operator=(const VersionParts& parts)
{
    parts_ = parts;
    return *this;
}

VersionNumber& VersionNumber::operator=(const VersionParts* parts)
{
    if (parts != nullptr)
        parts_ = *parts;
    return *this;
}

QString VersionNumber::toString() const
{
    return toString(Dotted);
}

QString VersionNumber::toString(int format) const
{
    const VersionParts& p = parts_;
    if ((p.major == 0 && p.minor == 0 && p.update == 0 && p.build == 0)
        || (p.major == 255 && p.minor == 255 && p.update == 255 && p.build == 255))
        return blankText();

    switch (format) {
    case Dotted:
        return QStringLiteral("%1.%2.%3.%4").arg(p.major).arg(p.minor).arg(p.update).arg(p.build);
    case Firmware: {
        const QString head = QStringLiteral("S%1V%2-").arg(p.major).arg(p.minor);
        // Builds 0 and 255 mark a final release.
        if (p.build == 0 || p.build == 255)
            return head + QLatin1Char('F');
        return head + QStringLiteral("%1").arg(p.build, 3, 10, QLatin1Char('0'));
    }
    default:
        return QString();
    }
}

QString VersionNumber::toString(unsigned int packed, int format)
{
    return VersionNumber(packed).toString(format);
}

QString VersionNumber::toString(VersionParts parts, int format)
{
    return VersionNumber(parts).toString(format);
}

VersionNumber& VersionNumber::parse(const QString& text)
{
    clear();

    const QRegularExpression dotted(QStringLiteral("\\b([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\b"),
                                    kPatternOptions);
    QRegularExpressionMatch match = dotted.match(text);
    if (match.hasMatch()) {
        parts_ = {match.captured(1).toUInt(), match.captured(2).toUInt(), match.captured(3).toUInt(),
                  match.captured(4).toUInt()};
        return *this;
    }

    const QRegularExpression firmware(QStringLiteral("\\bS([0-9]{1,3})V([0-9]{1,3})-([0-9]{1,3}|f|F)\\b"),
                                      kPatternOptions);
    match = firmware.match(text);
    if (match.hasMatch()) {
        const QString build = match.captured(3);
        parts_.major = match.captured(1).toUInt();
        parts_.minor = match.captured(2).toUInt();
        // F is stored as build 0, which toString writes as F again.
        parts_.build = build.compare(QLatin1String("F"), Qt::CaseInsensitive) == 0 ? 0 : build.toUInt();
    }
    return *this;
}

uint32_t VersionNumber::fromString(const QString& text)
{
    return VersionNumber().parse(text).toUInt();
}

bool VersionNumber::operator==(const VersionNumber& other) const
{
    return parts_.major == other.parts_.major && parts_.minor == other.parts_.minor
        && parts_.update == other.parts_.update && parts_.build == other.parts_.build;
}

bool VersionNumber::operator<(const VersionNumber& other) const
{
    return parts_.major < other.parts_.major || parts_.minor < other.parts_.minor || parts_.update < other.parts_.update
        || parts_.build < other.parts_.build;
}

bool VersionNumber::operator>(const VersionNumber& other) const
{
    return *this != other && !(*this < other);
}
