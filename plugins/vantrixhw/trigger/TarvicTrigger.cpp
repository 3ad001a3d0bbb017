#include "plugins/vantrixhw/trigger/TarvicTrigger.h"

#include "interfaces/MantletIF.h"
#include "plugins/mantlet/cardinfo/TarvicInfo.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/VantrixHwLogging.h"
#include "plugins/vantrixhw/trigger/WidgetConfigurationTrigger.h"

#include <QDomDocument>
#include <QDomElement>
#include <QPointer>

#include <array>

namespace {

uint32_t unsignedNumber(const QString& text, int base = 10)
{
    bool ok = false;
    const uint32_t value = text.toUInt(&ok, base);
    return ok ? value : 0;
}

// A slot number is 1 at least.
uint32_t slotNumber(uint32_t value)
{
    return value == 0 ? 1 : value;
}

uint32_t slotNumber(const QString& text)
{
    return slotNumber(unsignedNumber(text));
}

// A line without a slot (what an editor gives for a line whose conditions use none, or a line
// read without its slot) is written as the 1 it reads back as, so that a saved section loads back
// to what it saves.
QString slotText(uint32_t value)
{
    return QString::number(slotNumber(value));
}

// The words a line keeps in the file, in the order they are written, with their text forms.
struct Field {
    const char* tag;
    QString (*write)(const tvTriggerConfigurationEx& cfg);
    void (*read)(tvTriggerConfigurationEx& cfg, const QString& text);
};

using Cfg = tvTriggerConfigurationEx;

constexpr const char* kLineWordTag = "TriggerLineToConfigure";

constexpr std::array<Field, 7> kFields{{
    {"Condition", [](const Cfg& cfg) { return QString::number(cfg.Conditions, 16); },
     [](Cfg& cfg, const QString& text) { cfg.Conditions = unsignedNumber(text, 16); }},
    {"onEdge", [](const Cfg& cfg) { return QString::number(cfg.OnEdge); },
     [](Cfg& cfg, const QString& text) { cfg.OnEdge = unsignedNumber(text); }},
    {"onCycle", [](const Cfg& cfg) { return QString::number(cfg.Cycle); },
     [](Cfg& cfg, const QString& text) { cfg.Cycle = unsignedNumber(text); }},
    {"onSlotChA", [](const Cfg& cfg) { return slotText(cfg.SlotA); },
     [](Cfg& cfg, const QString& text) { cfg.SlotA = slotNumber(text); }},
    {"onSlotChB", [](const Cfg& cfg) { return slotText(cfg.SlotB); },
     [](Cfg& cfg, const QString& text) { cfg.SlotB = slotNumber(text); }},
    {kLineWordTag, [](const Cfg& cfg) { return QString::number(TriggerRecord::lineToConfigure(cfg)); },
     [](Cfg& cfg, const QString& text) { TriggerRecord::setLineToConfigure(cfg, unsignedNumber(text)); }},
    // Written signed and read unsigned, as the files have always been: "-1" reads as 0.
    {"TriggerGeneratingCC", [](const Cfg& cfg) { return QString::number(TriggerRecord::generatingCc(cfg)); },
     [](Cfg& cfg, const QString& text) { TriggerRecord::setGeneratingCc(cfg, int32_t(unsignedNumber(text))); }},
}};

} // namespace

struct TarvicTrigger::Private {
    QPointer<WidgetConfigurationTrigger> configWidget; // belongs to the widget that shows it
    TarvicInfo cardInfo;
    tvHandle cardHandle = nullptr;
    QMap<int, tvTriggerConfigurationEx> configurations; // by line number
};

TarvicTrigger::TarvicTrigger(QObject* parent) : QObject(parent), d(std::make_unique<Private>())
{
    TriggerRecord::registerMetaType();
}

TarvicTrigger::~TarvicTrigger() = default;

void TarvicTrigger::setCardInfo(const TarvicInfo& info)
{
    if (d->cardInfo.getDeviceId().getType() == info.getDeviceId().getType()
        && d->cardInfo.getFlexRayCcCount() == info.getFlexRayCcCount())
        return;
    d->cardInfo = info;
    if (d->configWidget != nullptr)
        d->configWidget->setCardInfo(d->cardInfo);
}

QWidget* TarvicTrigger::getConfigWidget(QWidget* parent)
{
    if (d->configWidget != nullptr)
        return d->configWidget;
    d->configWidget = new WidgetConfigurationTrigger(parent);
    d->configWidget->setCardInfo(d->cardInfo);
    for (auto line = d->configurations.cbegin(); line != d->configurations.cend(); ++line)
        d->configWidget->setTriggerCfg(line.value(), line.key());
    // Only now, so that what the editor answers while the stored lines are shown stays there.
    if (!connect(d->configWidget, SIGNAL(newConfig(tvTriggerConfigurationEx, int)), this,
                 SLOT(setConfiguration(tvTriggerConfigurationEx, int))))
        qCWarning(lcVantrixHw) << "could not connect the trigger page";
    return d->configWidget;
}

QMap<int, tvTriggerConfigurationEx> TarvicTrigger::getConfigurations() const
{
    return d->configurations;
}

void TarvicTrigger::setConfiguration(tvTriggerConfigurationEx cfg, int index)
{
    d->configurations.insert(index, cfg);
    setTrigger();
}

void TarvicTrigger::setTrigger()
{
    if (d->cardHandle == nullptr)
        return;
    // A copy: a receiver of the log line may change the lines.
    const QMap<int, tvTriggerConfigurationEx> lines = d->configurations;
    for (const tvTriggerConfigurationEx& line : lines) {
        const tvErrorValue result = gMantlet->tvbSetTrigger(d->cardHandle, line);
        if (result != 0)
            emit logMessage(d->cardInfo.getIdentifier(),
                            QString("error on set Trigger 0x%1 : %2")
                                .arg(QString::number(result, 16), gMantlet->getErrorText(result)),
                            3);
    }
}

void TarvicTrigger::monitoringPreStart(tvHandle cardHandle)
{
    d->cardHandle = cardHandle;
    setTrigger();
}

void TarvicTrigger::monitoringPostStop()
{
    d->cardHandle = nullptr;
}

void TarvicTrigger::save(QDomNode node)
{
    QDomDocument document = node.ownerDocument();
    for (auto stored = d->configurations.cbegin(); stored != d->configurations.cend(); ++stored) {
        QDomElement line = document.createElement("Line");
        line.setAttribute("index", QString::number(stored.key()));
        node.appendChild(line);
        for (const Field& field : kFields) {
            QDomElement element = document.createElement(field.tag);
            element.appendChild(document.createTextNode(field.write(stored.value())));
            line.appendChild(element);
        }
    }
}

void TarvicTrigger::takeLineOfIndex(tvTriggerConfigurationEx& cfg, int index, bool lineNamed)
{
    // The card sets the line the record's word names, the page shows the line of the index: a
    // word that is missing or names another line would set a line the user does not see (a PMC
    // card's driver refuses line 0 at every start). A word 0 that the file names is left: it names
    // no line, as the Vorudar II editor writes its line 1, whose cards take no line from it.
    const uint32_t named = TriggerRecord::lineToConfigure(cfg);
    const auto shown = static_cast<uint32_t>(index);
    if (lineNamed ? named == 0 || named == shown : shown == 0)
        return;
    TriggerRecord::setLineToConfigure(cfg, shown);
    const QString said =
        lineNamed ? QString("has %1 %2").arg(kLineWordTag).arg(named) : QString("has no %1").arg(kLineWordTag);
    emit logMessage(d->cardInfo.getIdentifier(), QString("Trigger Line %1 %2: line %1 is set").arg(index).arg(said), 2);
}

void TarvicTrigger::load(QDomNode node)
{
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        const QDomElement line = child.toElement();
        if (line.isNull() || line.tagName() != "Line")
            continue;
        bool ok = false;
        int index = line.attribute("index", "0").toInt(&ok);
        if (!ok)
            index = 0;
        tvTriggerConfigurationEx cfg{};
        bool lineNamed = false;
        for (QDomElement word = line.firstChildElement(); !word.isNull(); word = word.nextSiblingElement())
            for (const Field& field : kFields)
                if (word.tagName() == field.tag) {
                    field.read(cfg, word.text());
                    lineNamed = lineNamed || word.tagName() == kLineWordTag;
                }
        takeLineOfIndex(cfg, index, lineNamed);
        d->configurations.insert(index, cfg);
        if (d->configWidget != nullptr)
            d->configWidget->setTriggerCfg(cfg, index);
    }
}
