// The analyser's configuration file is the user's to edit: any bytes as a card's section
// "Trigger" load without harm and without a card call, also while the trigger page shows the lines
// on the editor of the card family the first byte picks, and whatever a load leaves saves and
// loads back to the same lines, but for the two words the file reads otherwise than it writes
// (a slot 0 reads as 1, a negative controller as 0), and from there to the same text.
#include "fuzz/common/QtFuzzApplication.h"
#include "fuzz/common/SmallQuarantine.h"
#include "plugins/mantlet/cardinfo/TarvicInfo.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/trigger/TarvicTrigger.h"
#include "plugins/vantrixhw/tests/trigger/TriggerSectionText.h"

#include <QDomDocument>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// No page, the empty editor, the Vorudar II editor, the PMC editor (without, with one, with two
// controllers).
TarvicInfo cardOf(uint8_t selector, bool& withPage)
{
    static constexpr struct {
        int type;
        uint8_t flexRay;
    } kCards[] = {{0, 0}, {6, 1}, {5, 1}, {9, 0}, {7, 1}, {9, 2}};
    const auto& card = kCards[selector % std::size(kCards)];
    withPage = selector % std::size(kCards) != 0;
    tvCardInfo record{};
    record.CardId = 1;
    record.LibraryVersion[0] = 6;
    record.LibraryVersion[1] = 3;
    record.SerialNumber = 4711;
    record.CardType = uint32_t(card.type);
    record.NumFlexRay = record.NumFlexRayOffered = card.flexRay;
    return TarvicInfo(&record);
}

// The lines as a save and a load give them back.
QMap<int, tvTriggerConfigurationEx> asReadBack(QMap<int, tvTriggerConfigurationEx> lines)
{
    for (tvTriggerConfigurationEx& line : lines) {
        line.SlotA = line.SlotA == 0 ? 1 : line.SlotA;
        line.SlotB = line.SlotB == 0 ? 1 : line.SlotB;
        if (TriggerRecord::generatingCc(line) < 0)
            TriggerRecord::setGeneratingCc(line, 0);
    }
    return lines;
}

bool sameLines(const QMap<int, tvTriggerConfigurationEx>& a, const QMap<int, tvTriggerConfigurationEx>& b)
{
    if (a.keys() != b.keys())
        return false;
    for (auto line = a.cbegin(); line != a.cend(); ++line)
        if (const tvTriggerConfigurationEx other = b.value(line.key());
            std::memcmp(&line.value(), &other, sizeof other) != 0)
            return false;
    return true;
}

} // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QApplication* app = fuzz::startQtApplication("fuzz_vantrix_trigger");
    (void)app;
    gMantlet = nullptr; // a card call would crash: loading never reaches the card
    if (size == 0)
        return 0;
    bool withPage = false;
    const TarvicInfo card = cardOf(data[0], withPage);
    QDomDocument document;
    if (!document.setContent(QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1))))
        return 0;

    QWidget dock;
    TarvicTrigger trigger(nullptr);
    trigger.setCardInfo(card);
    if (withPage)
        trigger.getConfigWidget(&dock);
    QDomElement section = document.documentElement();
    trigger.load(section);
    int lineElements = 0;
    for (QDomElement line = section.firstChildElement("Line"); !line.isNull(); line = line.nextSiblingElement("Line"))
        ++lineElements;
    Check(trigger.getConfigurations().size() <= lineElements);

    const QString first = SavedTriggerSection(trigger);
    TarvicTrigger reloaded(nullptr);
    Check(LoadTriggerSection(reloaded, first));
    Check(sameLines(reloaded.getConfigurations(), asReadBack(trigger.getConfigurations())));
    const QString second = SavedTriggerSection(reloaded);
    TarvicTrigger again(nullptr);
    Check(LoadTriggerSection(again, second));
    Check(SavedTriggerSection(again) == second);
    return 0;
}
