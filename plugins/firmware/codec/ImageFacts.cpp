#include "plugins/firmware/codec/ImageFacts.h"

#include "addonry/version/VersionNumber.h"
#include "plugins/mantlet/cardinfo/DeviceId.h"

#include <QRegularExpression>

namespace {

QRegularExpression pattern(const char* text)
{
    return QRegularExpression(QLatin1String(text), QRegularExpression::CaseInsensitiveOption);
}

// The first match anywhere in the name, ignoring case; empty when there is none.
QString firstMatch(const QRegularExpression& expression, const QString& text, int group)
{
    return expression.match(text).captured(group);
}

struct FixedCounts {
    int deviceType;
    int flexRayCount;
    int canCount;
};

// Card types built in a single variant: their counts hold whatever the name says.
constexpr FixedCounts kFixedCounts[] = {
    {5, 1, 2},  // Vorudar II
    {8, 1, 2},  // Vorudar II SE
    {14, 1, 3}, // USB
};

} // namespace

ImageFacts ImageFacts::fromRawFileName(const QString& fileName)
{
    // Compiled once: names are read one after another, a folder's worth at a time.
    static const QRegularExpression version = pattern("S([0-9]{1,3})V([0-9]{1,3})-([0-9]{1,3}|F)");
    static const QRegularExpression can = pattern("([0-9]+)CAN");
    static const QRegularExpression flexRay = pattern("([0-9]+)FR");
    static const QRegularExpression type = pattern("\\.([a-z]+)");

    ImageFacts facts;
    // The text is found ignoring case but read with case: "s6v1-009" is found and reads as 0.
    facts.version = VersionNumber::fromString(firstMatch(version, fileName, 0));
    facts.canCount = firstMatch(can, fileName, 1).toInt();
    facts.flexRayCount = firstMatch(flexRay, fileName, 1).toInt();
    facts.deviceType = DeviceId().fromString(fileName).getType();
    for (const FixedCounts& fixed : kFixedCounts) {
        if (fixed.deviceType == facts.deviceType) {
            facts.flexRayCount = fixed.flexRayCount;
            facts.canCount = fixed.canCount;
        }
    }
    facts.type = firstMatch(type, fileName, 1);
    return facts;
}

QString ImageFacts::rawFileName() const
{
    return QStringLiteral("%1_%2FR_%3CAN_%4.%5")
        .arg(DeviceId::typeName(deviceType, DeviceId::Underscore))
        .arg(flexRayCount)
        .arg(canCount)
        .arg(VersionNumber::toString(version, VersionNumber::Firmware), type);
}

QString ImageFacts::caption() const
{
    return QStringLiteral("%1 - %2 - Can:%3 FlexRay:%4")
        .arg(DeviceId::typeName(deviceType, DeviceId::Display), VersionNumber::toString(version, VersionNumber::Dotted))
        .arg(canCount)
        .arg(flexRayCount);
}

QString ImageFacts::typeNotWritable() const
{
    for (qsizetype at = 0; at < type.size(); ++at) {
        const QChar c = type.at(at);
        if (c.isHighSurrogate() && at + 1 < type.size() && type.at(at + 1).isLowSurrogate()) {
            ++at;
            continue;
        }
        const char16_t u = c.unicode();
        const bool controlOutsideXml = u < 0x20 && u != '\t' && u != '\n' && u != '\r';
        if (controlOutsideXml || u == 0xFFFE || u == 0xFFFF || c.isSurrogate())
            return QStringLiteral("the type text holds U+%1 at position %2, which a container cannot carry")
                .arg(QString::number(u, 16).toUpper().rightJustified(4, QLatin1Char('0')))
                .arg(at);
    }
    return {};
}
