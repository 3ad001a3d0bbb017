/*
 * Keeps the rows of one card's controller table and passes the measurement stages on to them. Rows
 * come into being in setController() alone, whether the caller is load() or code outside the list.
 * From then on a controller's updated() signal leads back to update(), which sorts the rows,
 * carries the views' persistent indexes along and emits the list's own updated(). Because that
 * signal can arrive while a stage is running, the stages do not loop over controllers_ itself.
 */
#include "plugins/vantrixhw/controllers/CommunicationControllerList.h"

#include "plugins/vantrixhw/controllers/CommunicationControllerCan.h"
#include "plugins/vantrixhw/controllers/CommunicationControllerFlexRay.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNode>

#include <algorithm>

namespace {

constexpr int kEnableColumn = 0;
constexpr int kNameColumn = 1;
constexpr int kColumns = 2;

// Available controllers first; within each group by name, ignoring case.
bool RowsBefore(CommunicationControllerBase* a, CommunicationControllerBase* b)
{
    const bool availableA = a->isAvailable();
    const bool availableB = b->isAvailable();
    // An available "b" goes before an unavailable "A"; when both are available the lower-case
    // names decide, "a" < "b", and "A" comes first.
    if (availableA != availableB)
        return availableA;
    // Equal names give false both ways round, so the stable sort in update() leaves such rows in
    // the order they had.
    return a->getName().toLower() < b->getName().toLower();
}

} // namespace

// The hardware pointer is only handed on to the controllers that createController() makes.
CommunicationControllerList::CommunicationControllerList(Hardware* hardware, QObject* parent)
    : QAbstractListModel(parent), hardware_(hardware)
{
}

CommunicationControllerList::~CommunicationControllerList() = default;

// --- the model ----------------------------------------------------------------------------------

int CommunicationControllerList::rowCount(const QModelIndex& parent) const
{
    // A flat list: cells have no children.
    return parent.isValid() ? 0 : int(controllers_.size());
}

int CommunicationControllerList::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant CommunicationControllerList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case kEnableColumn:
        return QString();
    case kNameColumn:
        return QString("CC Name");
    default:
        return {};
    }
}

QVariant CommunicationControllerList::data(const QModelIndex& index, int role) const
{
    // The row test keeps at() within the list when a view still holds an index from a longer one.
    if (!index.isValid() || index.row() >= controllers_.size() || role != Qt::DisplayRole)
        return {};
    CommunicationControllerBase* controller = controllers_.at(index.row());
    switch (index.column()) {
    case kEnableColumn:
        // The enable state goes out as a bool under the display role, not as a check state;
        // switching it is the work of onClicked().
        return controller->isEnabled();
    case kNameColumn:
        return controller->getName();
    default:
        return {};
    }
}

Qt::ItemFlags CommunicationControllerList::flags(const QModelIndex& index) const
{
    // The root takes no drops and holds no item (Qt's model contract).
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.row() >= controllers_.size())
        return Qt::ItemIsEnabled;
    CommunicationControllerBase* controller = controllers_.at(index.row());
    // The condition onClicked() tests as well, so a row that is shown greyed is also one that a
    // click cannot switch.
    if (!controller->isAvailable() || controller->isMonitoring())
        return Qt::NoItemFlags;
    // Without the selectable flag a view lets the user click the row but not select it.
    return Qt::ItemIsEnabled;
}

// --- the controllers ----------------------------------------------------------------------------

CommunicationControllerBase* CommunicationControllerList::createController(int busType, int index)
{
    // The list is the Qt parent of what it creates and so deletes it. An unknown bus type gives
    // null, and setController() then adds no row.
    switch (busType) {
    case CommunicationControllerBase::kFlexRay:
        return new CommunicationControllerFlexRay(index, hardware_, this);
    case CommunicationControllerBase::kCan:
        return new CommunicationControllerCan(index, hardware_, this);
    default:
        return nullptr;
    }
}

void CommunicationControllerList::setController(int busType, int index, bool enabled, bool keepEnableState)
{
    CommunicationControllerBase* controller = findController(busType, index);
    if (controller == nullptr) {
        // Switching off a controller that was never there must not create a row for it.
        if (!enabled)
            return;
        controller = createController(busType, index);
        if (controller == nullptr)
            return;
        // Connected before setEnabled() and update() below, so that messages they cause already
        // reach the list's listeners.
        connect(controller, &CommunicationControllerBase::logMessage, this, &CommunicationControllerList::logMessage);
        // Rows come rarely and the table is small: a new row is a reset.
        beginResetModel();
        controllers_.append(controller);
        endResetModel();
        // Connected once the row is in the list: an updated() caused by the calls below then sorts
        // the new row with the others.
        connect(controller, SIGNAL(updated()), this, SLOT(update()));
    } else if (keepEnableState && enabled) {
        // Only a wanted controller keeps its state. With `enabled` false the call goes on below
        // and switches the controller off, whatever keepEnableState says.
        controller->update();
        return;
    }
    // The state is set first, so that update() works with the new one.
    controller->setEnabled(enabled);
    controller->update();
}

CommunicationControllerBase* CommunicationControllerList::findController(int busType, int index) const
{
    // setController() looks here before it creates anything, so a pair of bus type and index has
    // one row.
    for (CommunicationControllerBase* controller : controllers_)
        if (controller->getBusType() == busType && controller->getIndex() == index)
            return controller;
    return nullptr;
}

int CommunicationControllerList::countAvailable(int busType) const
{
    return int(std::count_if(controllers_.cbegin(), controllers_.cend(), [busType](CommunicationControllerBase* c) {
        return c->getBusType() == busType && c->isAvailable();
    }));
}

QList<CommunicationControllerBase*> CommunicationControllerList::controllers() const
{
    return controllers_;
}

quint16 CommunicationControllerList::getStaticSlotCount(int ccIndex) const
{
    // The cast of a null pointer is null again, so a missing controller needs no test of its own
    // and ends as 0.
    auto* flexRay =
        qobject_cast<CommunicationControllerFlexRay*>(findController(CommunicationControllerBase::kFlexRay, ccIndex));
    return flexRay != nullptr ? flexRay->getStaticSlotCount() : 0;
}

quint16 CommunicationControllerList::getMaxPayloadLength(int ccIndex, unsigned frameId) const
{
    auto* flexRay =
        qobject_cast<CommunicationControllerFlexRay*>(findController(CommunicationControllerBase::kFlexRay, ccIndex));
    return flexRay != nullptr ? flexRay->getPayloadLength(frameId) : 0;
}

void CommunicationControllerList::update()
{
    // The sort works on a copy, because the old order is still needed to tell whether anything
    // moved and to translate the persistent indexes.
    QList<CommunicationControllerBase*> sorted = controllers_;
    std::stable_sort(sorted.begin(), sorted.end(), RowsBefore);
    if (sorted != controllers_) {
        // This signal has to come before the persistent indexes are read: views and proxies may
        // create some in answer to it.
        emit layoutAboutToBeChanged();
        QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        // Each index follows its controller, not its row. If the rows B, A become A, B, an index
        // on row 0 finds B in the old order, then B at 1 in the sorted one, and moves to row 1.
        // Without this a view's current cell would jump to another controller.
        for (const QModelIndex& index : std::as_const(from))
            to.append(this->index(int(sorted.indexOf(controllers_.at(index.row()))), index.column()));
        controllers_ = sorted;
        changePersistentIndexList(from, to);
        emit layoutChanged();
    } else if (!controllers_.isEmpty()) {
        // Enable states and flags may have changed.
        emit dataChanged(index(0, kEnableColumn), index(int(controllers_.size()) - 1, kNameColumn));
    }
    // Sent in every case, also when the order stayed or the list is empty.
    emit updated();
}

void CommunicationControllerList::onClicked(QModelIndex index)
{
    if (!index.isValid() || index.row() >= controllers_.size() || index.column() != kEnableColumn)
        return;
    CommunicationControllerBase* controller = controllers_.at(index.row());
    // A controller that is measuring keeps its state until it has stopped.
    if (!controller->isAvailable() || controller->isMonitoring())
        return;
    controller->setEnabled(!controller->isEnabled());
    // Refreshes the views here, whether or not the controller signals the change itself.
    update();
}

// --- the configuration file ---------------------------------------------------------------------

void CommunicationControllerList::save(QDomNode& parent)
{
    QDomDocument document = parent.ownerDocument();
    for (CommunicationControllerBase* controller : std::as_const(controllers_)) {
        QDomElement element = document.createElement("CommunicationController");
        // These two attributes are the key by which load() finds or creates the row; it skips an
        // element that lacks one of them.
        element.setAttribute("bustype", controller->getBusType());
        element.setAttribute("index", controller->getIndex());
        controller->save(element);
        parent.appendChild(element);
    }
}

void CommunicationControllerList::load(QDomNode& parent)
{
    for (QDomNode node = parent.firstChild(); !node.isNull(); node = node.nextSibling()) {
        QDomElement element = node.toElement();
        if (element.isNull() || element.tagName() != "CommunicationController" || !element.hasAttribute("bustype")
            || !element.hasAttribute("index"))
            continue;
        const int busType = element.attribute("bustype").toInt();
        const int index = element.attribute("index").toInt();
        // Asked for as enabled, because setController() creates nothing for a disabled one. The
        // element's own settings are read afterwards, once the object exists.
        setController(busType, index, true);
        CommunicationControllerBase* controller = findController(busType, index);
        // Still null when createController() does not know the bus type; the remaining elements
        // are read all the same.
        if (controller == nullptr)
            continue;
        controller->load(element);
        // A controller the card lacks takes no part in a measurement, also one whose index no
        // rebuild for a card reaches (beyond 0..7).
        if (!controller->isAvailable())
            controller->setEnabled(false);
    }
    // Runs after the last element, since loading and disabling can change what the rows show; it
    // also runs when no element was read.
    update();
}

// --- measurement --------------------------------------------------------------------------------

void CommunicationControllerList::forEachRow(const std::function<void(CommunicationControllerBase*)>& stage)
{
    // A controller's signals may sort the list under the loop: it walks a copy.
    const QList<CommunicationControllerBase*> rows = controllers_;
    // The copy shares its data with controllers_ until a sort replaces that list, so taking it is
    // cheap.
    for (CommunicationControllerBase* controller : rows)
        stage(controller);
}

// The table is not refreshed at this stage; monitoringStart() follows with an update().
void CommunicationControllerList::monitoringPreStart()
{
    forEachRow([](CommunicationControllerBase* controller) { controller->monitoringPreStart(); });
}

void CommunicationControllerList::monitoringStart(bool reset)
{
    forEachRow([reset](CommunicationControllerBase* controller) { controller->monitoringStart(reset); });
    // Whether a controller is measuring decides its row's flags, so the views have to ask for them
    // again.
    update();
}

// No refresh here either: monitoringPostStop() does it when the controllers have been through that
// last stage.
void CommunicationControllerList::monitoringStop()
{
    forEachRow([](CommunicationControllerBase* controller) { controller->monitoringStop(); });
}

void CommunicationControllerList::monitoringPostStop()
{
    forEachRow([](CommunicationControllerBase* controller) { controller->monitoringPostStop(); });
    update();
}
