/*
 * Maps device type numbers to names and back from one constant table. Setters, naming and parsing
 * share the lookup in find, and a number without a row is stored as 0. Parsing walks kSearchOrder,
 * so a new type needs a row in kTypes and a place there; a number listed only in kSearchOrder
 * would give fromString a null entry.
 */
#include "plugins/mantlet/cardinfo/DeviceId.h"

#include <array>

namespace {

struct NamedType {
    int type;
    std::array<const char*, 4> names; // styles 0 to 3
};

// Style 3 differs from style 2 only for the PMC II card.
constexpr std::array<NamedType, 11> kTypes{{
    {5, {"Tarvic VorudarII", "VorudarII", "Tarvic_VorudarII", "Tarvic_VorudarII"}},
    {6, {"Tarvic PXI", "PXI", "Tarvic_PXI", "Tarvic_PXI"}},
    {7, {"Tarvic PMC", "PMC", "Tarvic_PMC", "Tarvic_PMC"}},
    {8, {"Tarvic VorudarII-SE", "VorudarIISE", "Tarvic_VorudarII_SE", "Tarvic_VorudarII_SE"}},
    {9, {"Tarvic PMCII", "PMCII", "Tarvic_PMCII", "Tarvic_PMC2"}},
    {10, {"Quadrel Pocklet BinderV1", "PockletBinderV1", "Quadrel_Pocklet_BinderV1", "Quadrel_Pocklet_BinderV1"}},
    {11, {"Quadrel Pocklet BinderV2", "PockletBinderV2", "Quadrel_Pocklet_BinderV2", "Quadrel_Pocklet_BinderV2"}},
    {12, {"Quadrel Pocklet Lemo", "PockletLemo", "Quadrel_Pocklet_Lemo", "Quadrel_Pocklet_Lemo"}},
    {13, {"Quadrel Expert", "Expert", "Quadrel_Expert", "Quadrel_Expert"}},
    {14, {"Tarvic USB", "USB", "Tarvic_USB", "Tarvic_USB"}},
    {16, {"Tarvic PCIeNGP", "PCIeNGP", "Tarvic_PCIeNGP", "Tarvic_PCIeNGP"}},
}};

// The parser's order: a type whose names contain another type's name comes before that type.
constexpr std::array<int, 11> kSearchOrder{8, 5, 6, 9, 7, 10, 11, 12, 13, 14, 16};

// Returns null for a number without a row, 0 and 15 among them; setType and typeName rely on that.
const NamedType* find(int type)
{
    for (const NamedType& entry : kTypes)
        if (entry.type == type)
            return &entry;
    return nullptr;
}

} // namespace

DeviceId::DeviceId(int type)
{
    setType(type);
}

DeviceId::DeviceId(const int* type)
{
    setType(type != nullptr ? *type : 0);
}

DeviceId::~DeviceId() = default;

void DeviceId::setType(int type)
{
    type_ = find(type) != nullptr ? type : 0;
}

QString DeviceId::getName(int style) const
{
    return typeName(type_, style);
}

QString DeviceId::typeName() const
{
    return typeName(type_, Display);
}

QString DeviceId::typeName(int type, int style)
{
    const NamedType* entry = find(type);
    // The cast prints negative numbers as 32-bit hexadecimal: 15 gives unknown:0xf and -1 gives
    // unknown:0xffffffff.
    if (entry == nullptr)
        return QStringLiteral("unknown:0x%1").arg(static_cast<unsigned int>(type), 0, 16);
    // Keeps the index below inside the four names.
    if (style < Display || style > UnderscoreAlternative)
        return QStringLiteral("unknown");
    return QLatin1String(entry->names[static_cast<size_t>(style)]);
}

// Search order decides, not the position in the text: "USB PXI" gives 6, because type 6 is tried
// before 14.
DeviceId& DeviceId::fromString(const QString& text)
{
    for (int type : kSearchOrder) {
        const NamedType* entry = find(type);
        // Styles 0 to 2 for every type; style 3 adds a name of its own only for the PMC II card.
        for (size_t style = 0; style < entry->names.size(); ++style) {
            if (text.contains(QLatin1String(entry->names[style]), Qt::CaseInsensitive)) {
                type_ = type;
                return *this;
            }
        }
    }
    // A failed search also clears a type stored earlier.
    type_ = 0;
    return *this;
}

QStringList DeviceId::getNames(bool withUnknown, int style)
{
    QStringList names;
    // Type 0 has no row, so this entry reads unknown:0x0 whatever the style.
    if (withUnknown)
        names << typeName(0, Display);
    for (const NamedType& entry : kTypes)
        names << typeName(entry.type, style);
    return names;
}
