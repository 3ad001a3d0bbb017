/*
 * Writes a filter's settings as child elements of an XML node and reads them back. Both directions
 * run over one table that pairs a flag's element name with its field, so a flag is stored and
 * found under the same name. Reading looks elements up by name, takes what is absent from a
 * freshly constructed FilterSettings, and ends in normalized(), which also rebuilds the derived
 * CanIdSet. The two id lists are stored as one child element per entry, with the entry as its
 * text.
 */
#include "plugins/sievex/FilterSection.h"

#include "plugins/sievex/SievexLogging.h"

#include <QDomDocument>
#include <QDomElement>

#include <functional>
#include <iterator>

namespace {

// The bound itself is still accepted: 2048 loads, 2049 is skipped.
constexpr int kMaxFrameId = 2048;

// Holds a pointer to member rather than a value, so the same row serves whichever settings object
// save or load has at hand, through settings.*flag.field.
struct Flag {
    const char* element;
    bool FilterSettings::*field;
};

// In the order they are written.
constexpr Flag kFlags[] = {
    {"showNULL", &FilterSettings::showNULL},
    {"showData", &FilterSettings::showData},
    {"showValid", &FilterSettings::showValid},
    {"showInValid", &FilterSettings::showInValid},
    {"IDFilterDisabled", &FilterSettings::IDFilterDisabled},
    {"FilterType", &FilterSettings::FilterType},
    {"m_IdFilterCanEnable", &FilterSettings::m_IdFilterCanEnable},
    {"m_IdFilterCanType", &FilterSettings::m_IdFilterCanType},
    {"showFlexRay", &FilterSettings::showFlexRay},
    {"showCAN", &FilterSettings::showCAN},
    {"showTX", &FilterSettings::showTX},
    {"showRX", &FilterSettings::showRX},
    {"showInfo", &FilterSettings::showInfo},
    {"showState", &FilterSettings::showState},
    {"showError", &FilterSettings::showError},
    {"showNotification", &FilterSettings::showNotification},
    {"showNM", &FilterSettings::showNM},
    {"showTrigger", &FilterSettings::showTrigger},
    {"m_showCANTX", &FilterSettings::m_showCANTX},
    {"m_showCANRX", &FilterSettings::m_showCANRX},
    {"showCANERROR", &FilterSettings::showCANERROR},
    {"m_ShowCanData", &FilterSettings::m_ShowCanData},
    {"m_ShowCanRemote", &FilterSettings::m_ShowCanRemote},
    {"m_ShowCanStandard", &FilterSettings::m_ShowCanStandard},
    {"m_ShowCanExtended", &FilterSettings::m_ShowCanExtended},
    {"startUpOnly", &FilterSettings::startUpOnly},
};
// With the four elements that save writes ahead of the flags, 26 rows give the 30 children of a
// section. A row added or lost stops the build here.
static_assert(std::size(kFlags) == 26);

QString Number(int value)
{
    return QString::number(value);
}

// Attribute names count from 1, controllers from 0: controller 0 is stored as tvCC1, controller 7
// as tvCC8.
QString ControllerAttribute(int controller)
{
    return QStringLiteral("tvCC%1").arg(controller + 1);
}

// The returned element is a handle on the node now in the tree, so attributes and children added
// through it later end up in the document.
QDomElement Append(QDomDocument& document, QDomNode& node, const QString& name)
{
    QDomElement element = document.createElement(name);
    node.appendChild(element);
    return element;
}

void AppendValue(QDomDocument& document, QDomNode& node, const QString& name, int value)
{
    Append(document, node, name).setAttribute("value", Number(value));
}

// A missing attribute is the new filter's value; any other text is true when it reads as a
// number other than 0.
bool ReadFlag(const QDomElement& element, const QString& attribute, bool newFilter)
{
    // An absent element takes this path too: firstChildElement then gives a null element, which
    // has no attributes.
    if (!element.hasAttribute(attribute))
        return newFilter;
    // Unreadable text gives 0, so "true" loads as false, while "-1" loads as true.
    return element.attribute(attribute).toInt(nullptr, 10) != 0;
}

// Every child element up to the first child that is not an element.
void WalkList(const QDomElement& list, const std::function<void(const QDomElement&)>& visit)
{
    for (QDomNode child = list.firstChild(); !child.isNull() && child.isElement(); child = child.nextSibling())
        visit(child.toElement());
}

} // namespace

namespace FilterSection {

void save(const FilterSettings& settings, QDomNode& node)
{
    // Elements must be created by the document that owns the node. The local variable is another
    // handle on that document, not a second one.
    QDomDocument document = node.ownerDocument();
    AppendValue(document, node, "ChannelFilter", settings.ChannelFilter);

    // Every controller gets its attribute, one without an entry as 0. Left out, it would load as
    // enabled, the new filter's value.
    QDomElement controllers = Append(document, node, "CanCcFilter");
    for (int controller = 0; controller < FilterSettings::kCanControllers; ++controller)
        controllers.setAttribute(ControllerAttribute(controller),
                                 Number(settings.CanCcFilter.value(controller, false) ? 1 : 0));

    // Just the keys are written, in ascending order; a key's bool plays no part in membership.
    QDomElement frameIds = Append(document, node, "FrIdList");
    for (auto it = settings.FrIdList.cbegin(); it != settings.FrIdList.cend(); ++it)
        Append(document, frameIds, "FrId").appendChild(document.createTextNode(Number(it.key())));

    QDomElement canIds = Append(document, node, "CanIdList");
    for (const QString& entry : settings.CanIdList)
        Append(document, canIds, "CanId").appendChild(document.createTextNode(entry));

    for (const Flag& flag : kFlags)
        AppendValue(document, node, flag.element, settings.*flag.field ? 1 : 0);
}

FilterSettings load(const QDomNode& node)
{
    FilterSettings settings;
    const FilterSettings newFilter;

    // Text that is no number gives 0 here, which normalized() turns into 3.
    const QDomElement channel = node.firstChildElement("ChannelFilter");
    if (channel.hasAttribute("value"))
        settings.ChannelFilter = channel.attribute("value").toInt(nullptr, 10);

    const QDomElement controllers = node.firstChildElement("CanCcFilter");
    for (int controller = 0; controller < FilterSettings::kCanControllers; ++controller)
        settings.CanCcFilter[controller] =
            ReadFlag(controllers, ControllerAttribute(controller), newFilter.CanCcFilter.value(controller));

    for (const Flag& flag : kFlags)
        settings.*flag.field = ReadFlag(node.firstChildElement(flag.element), "value", newFilter.*flag.field);

    WalkList(node.firstChildElement("FrIdList"), [&](const QDomElement& element) {
        if (element.tagName() != "FrId")
            return;
        // Separates unreadable text from a number; a repeated id falls on the key already there.
        bool ok = false;
        const int frameId = element.text().toInt(&ok, 10);
        if (ok && frameId >= 1 && frameId <= kMaxFrameId)
            settings.FrIdList.insert(frameId, true);
        else
            qCDebug(lcSievex) << "frame id" << element.text() << "skipped";
    });

    WalkList(node.firstChildElement("CanIdList"), [&](const QDomElement& element) {
        if (element.tagName() == "CanId")
            settings.CanIdList.append(element.text());
    });

    // Has to come last, since CanIdSet is built from the complete list, and stored flags may
    // disagree: FilterType 1 beside IDFilterDisabled 1 comes back with FilterType false.
    return normalized(settings);
}

} // namespace FilterSection
