/*
 * Keeps the transmit buffers as the rows of a table, with a last row for adding one, and runs them
 * during a measurement. Edits of bus, controller, type and identifier arrive through setData and
 * change buffers inside changeLayout, so that views refresh; those that bear on FlexRay rules also
 * run validate, which sets validity, error bits and segment marks. Which cells can be edited
 * follows from those results, the controller counts, the static slots and the monitoring state.
 * monitoringPreStart stores the handle and activates the buffers, monitoringStart then marks the
 * run, and monitoringStop undoes both.
 */
#include "plugins/vantrixhw/transmit/TransmitBufferList.h"

#include "interfaces/MantletIF.h"
#include "plugins/vantrixhw/Hardware.h"
#include "plugins/vantrixhw/PluginFactory.h"
#include "plugins/vantrixhw/transmit/TransmitBufferCan.h"
#include "plugins/vantrixhw/transmit/TransmitBufferFR.h"
#include "plugins/vantrixhw/transmit/WidgetConfigurationTransmit.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNode>
#include <QIcon>

#include <algorithm>

namespace {

enum Column { StateColumn, BusColumn, CcColumn, TypeColumn, IdColumn, DataColumn, TimerColumn, TxColumn };

constexpr int kFlexRay = 0;
constexpr int kCan = 1;

// The error bits of the validation.
constexpr int kIdTwice = 1 << 0;
constexpr int kBothChannelsInDynamic = 1 << 1;

// The source of the list's own log lines, as of its buffers'.
const char* const kSource = "TxBuffer";

const char* const kBothChannelsText = "use of channel a+b is not allowed in dynamic section";
const char* const kIdTwiceText = "Id can not be set multiple times for one channel";

constexpr quint32 kMaxFrameId = 0x7FF;
constexpr quint32 kMaxStandardCanId = 0x7FF;
constexpr quint32 kMaxExtendedCanId = 0x1FFFFFFF;

const Qt::ItemFlags E = Qt::ItemIsEnabled;
const Qt::ItemFlags ED = Qt::ItemIsEnabled | Qt::ItemIsEditable;
const Qt::ItemFlags N = Qt::NoItemFlags;

QString BusText(int bus)
{
    switch (bus) {
    case kFlexRay:
        return "FR";
    case kCan:
        return "CAN";
    default:
        return "unknown";
    }
}

QString ChannelText(int channel)
{
    switch (channel) {
    case tvChannelA:
        return "Chan A";
    case tvChannelB:
        return "Chan B";
    case tvChannelBoth:
        return "Chan A+B";
    default:
        return "unkown";
    }
}

// The bus type decides the cast: createBuffer makes a TransmitBufferFR for bus 0 and a
// TransmitBufferCan for bus 1, so a buffer reporting one of them is of that class.
TransmitBufferFR* AsFlexRay(TransmitBufferBase* buffer)
{
    return buffer->getBusType() == kFlexRay ? static_cast<TransmitBufferFR*>(buffer) : nullptr;
}

TransmitBufferCan* AsCan(TransmitBufferBase* buffer)
{
    return buffer->getBusType() == kCan ? static_cast<TransmitBufferCan*>(buffer) : nullptr;
}

} // namespace

// The default clock is Qt's monotonic deadline clock in milliseconds, so setting the system time
// does not stretch or cut a controller's rest.
TransmitBufferList::TransmitBufferList(QObject* hardware)
    : QAbstractListModel(hardware), hardware(hardware), clock([] { return QDeadlineTimer::current().deadline(); })
{
}

TransmitBufferList::~TransmitBufferList() = default;

// --- the table ------------------------------------------------------------------------------------

int TransmitBufferList::rowCount(const QModelIndex& parent) const
{
    // One row more than there are buffers: with three buffers, row 3 is the one for adding. A
    // valid parent has no children, as the model is flat.
    return parent.isValid() ? 0 : int(buffers.size()) + 1;
}

int TransmitBufferList::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

bool TransmitBufferList::isBufferRow(int row) const
{
    return row >= 0 && row < buffers.size();
}

TransmitBufferBase* TransmitBufferList::buffer(int row) const
{
    return isBufferRow(row) ? buffers[row] : nullptr;
}

// Both counts share one 16-bit value, FlexRay in the low byte and CAN in the high byte: 0x0402
// means two FlexRay and four CAN controllers.
int TransmitBufferList::controllerCount(int bus) const
{
    switch (bus) {
    case kFlexRay:
        return controllerCounts & 0xFF;
    case kCan:
        return controllerCounts >> 8;
    default:
        return 0;
    }
}

bool TransmitBufferList::hasControllers(int bus) const
{
    return controllerCount(bus) != 0;
}

quint16 TransmitBufferList::staticSlotsOf(int cc) const
{
    return staticSlots.value(cc, 0);
}

// A FlexRay controller with no static slots, or with none recorded, counts as switched off; flags
// then leaves at most the state, bus and controller cells enabled.
bool TransmitBufferList::isSwitchedOff(TransmitBufferBase* buffer) const
{
    return buffer->getBusType() == kFlexRay && staticSlotsOf(buffer->getCC()) == 0;
}

// Static slots come first: with 60 of them, id 60 is static and id 61 dynamic. For CAN frames the
// answer is false.
bool TransmitBufferList::isInStaticSegment(TransmitBufferBase* buffer) const
{
    return buffer->getBusType() == kFlexRay && buffer->getId() <= staticSlotsOf(buffer->getCC());
}

QStringList TransmitBufferList::choices(int row, int column) const
{
    TransmitBufferBase* b = buffer(row);
    QStringList list;
    if (column == BusColumn) {
        // setBus knows no bus by this text, so picking it removes the row, or leaves the adding
        // row as it is.
        list << "---";
        if (hasControllers(kFlexRay) && !monitoring)
            list << "FR";
        if (hasControllers(kCan))
            list << "CAN";
    } else if (column == CcColumn && b != nullptr) {
        for (int n = 1; n <= controllerCount(b->getBusType()); ++n)
            list << QString("CC%1").arg(n);
    } else if (column == TypeColumn && b != nullptr) {
        if (b->getBusType() == kFlexRay) {
            list << "Chan A"
                 << "Chan B";
            // Offered only where validate accepts it, since A+B in the dynamic segment makes the
            // frame invalid.
            if (isInStaticSegment(b))
                list << "Chan A+B";
        } else {
            list << "Standard"
                 << "Extended";
        }
    }
    return list;
}

QVariant TransmitBufferList::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    const int column = index.column();
    if (row < 0 || column < 0 || index.model() != this || row >= rowCount() || column >= kColumns)
        return {};
    TransmitBufferBase* b = buffer(row);
    // Answered before a missing buffer is handled, so that the adding row reports it too.
    if (role == MonitoringRole)
        return monitoring;
    if (b == nullptr) {
        if (column != BusColumn)
            return {};
        switch (role) {
        case Qt::DisplayRole:
            return "add";
        case Qt::EditRole:
            return "---";
        case Qt::UserRole:
            return choices(row, column);
        default:
            return {};
        }
    }

    const int errors = b->getErrorFlags();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (column) {
        case BusColumn:
            return BusText(b->getBusType());
        case CcColumn:
            return QString("CC%1").arg(b->getCC() + 1);
        case TypeColumn:
            if (TransmitBufferFR* fr = AsFlexRay(b))
                return ChannelText(fr->getChannel());
            return AsCan(b)->isExtended() ? "Extended" : "Standard";
        case IdColumn:
            return static_cast<uint>(b->getId());
        case DataColumn:
            return role == Qt::DisplayRole ? QVariant(b->getText()) : QVariant();
        case TxColumn:
            return role == Qt::DisplayRole ? QVariant("TX") : QVariant();
        default:
            return {};
        }
    case Qt::DecorationRole:
        if (column != StateColumn)
            return {};
        return QIcon(b->isValid() ? ":/icon_state/OK.png" : ":/icon_state/Critical.png");
    case Qt::UserRole:
        if (column != BusColumn && column != CcColumn && column != TypeColumn)
            return {};
        return choices(row, column);
    case Qt::ToolTipRole:
        if (column == StateColumn) {
            QString text;
            if (errors & kBothChannelsInDynamic)
                text += QString(kBothChannelsText) + "\n";
            if (errors & kIdTwice)
                text += QString(kIdTwiceText) + "\n";
            return text.isEmpty() ? QString("no error") : text;
        }
        if (column == TypeColumn && (errors & kBothChannelsInDynamic))
            return QString(kBothChannelsText);
        if (column == IdColumn && (errors & kIdTwice))
            return QString(kIdTwiceText);
        return {};
    case Qt::ForegroundRole:
        if ((column == TypeColumn && (errors & kBothChannelsInDynamic)) || (column == IdColumn && (errors & kIdTwice)))
            return QColor(Qt::red);
        return {};
    case TimerEnabledRole:
        return column == TimerColumn ? QVariant(b->isTimerEnabled()) : QVariant();
    case TimerValueRole:
        return int(b->getTimerValue());
    case BusTypeRole:
        return b->getBusType();
    case LengthRole:
        return int(b->getLength());
    case PayloadRole:
        return b->getPayload();
    case StaticSegmentRole:
        return isInStaticSegment(b);
    case FlagsRole:
        return static_cast<uint>(b->getFlags());
    default:
        return {};
    }
}

QVariant TransmitBufferList::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const kHeaders[kColumns] = {"", "Bus", "CC", "Type", "Id", "Data [hex]", "Timer [ms]", "Tx"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns)
        return {};
    return QString(kHeaders[section]);
}

// All but the state and bus cells need a controller of the row's bus on the card. During a
// measurement a FlexRay row keeps its bus, controller and channel, but an id in the dynamic
// segment may still change. The timer and Tx cells also need a valid frame.
Qt::ItemFlags TransmitBufferList::flags(const QModelIndex& index) const
{
    // The root of a flat model has no flags: views and the model tester take it for the table itself.
    if (!index.isValid())
        return N;
    const int column = index.column();
    TransmitBufferBase* b = buffer(index.row());
    if (b == nullptr)
        return column == BusColumn ? ED : N;

    const bool flexRay = b->getBusType() == kFlexRay;
    const bool lockedWhileMonitoring = flexRay && monitoring;
    const bool switchedOff = isSwitchedOff(b);
    const bool has = hasControllers(b->getBusType());
    switch (column) {
    case StateColumn:
        return E;
    case BusColumn:
        return lockedWhileMonitoring ? N : ED;
    case CcColumn:
        return lockedWhileMonitoring || !has ? N : ED;
    case TypeColumn:
        return lockedWhileMonitoring || switchedOff || !has ? N : ED;
    case IdColumn:
        return (lockedWhileMonitoring && isInStaticSegment(b)) || switchedOff || !has ? N : ED;
    case DataColumn:
        return switchedOff || !has ? N : ED;
    case TimerColumn:
        return !b->isValid() || switchedOff || !has ? N : ED;
    case TxColumn:
        return !b->isValid() || switchedOff || !has ? N : E;
    default:
        return N;
    }
}

// --- edits ---------------------------------------------------------------------------------------

bool TransmitBufferList::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const int row = index.row();
    const int column = index.column();
    if (row < 0 || column < 0 || row >= rowCount() || column >= kColumns)
        return false;
    TransmitBufferBase* b = buffer(row);
    // The custom roles are recognised by their number range and bypass the cell edits below; a
    // role inside the range that setRole does not write gives false.
    if (role >= TimerEnabledRole && role <= MonitoringRole) {
        if (b == nullptr)
            return false;
        const bool taken = setRole(b, column, value, role);
        // The buffer may have raised the interval, as from 5 to 10, so views are told to read it
        // back.
        if (taken && role == TimerValueRole)
            emit dataChanged(index, index);
        return taken;
    }
    if (role != Qt::EditRole)
        return false;
    if (column == BusColumn)
        return setBus(row, value.toString());
    if (b == nullptr)
        return false;
    switch (column) {
    case CcColumn:
        return setController(b, value.toString());
    case TypeColumn:
        return setType(b, value.toString());
    case IdColumn:
        return setFrameId(b, value);
    default:
        return false;
    }
}

// True means that the value was handed to the buffer, which may still keep its old one: a CAN
// buffer ignores length 9.
bool TransmitBufferList::setRole(TransmitBufferBase* b, int column, const QVariant& value, int role)
{
    switch (role) {
    case TimerEnabledRole:
        if (column != TimerColumn)
            return false;
        b->setTimerEnabled(value.toBool());
        return true;
    case TimerValueRole:
        if (column != TimerColumn)
            return false;
        b->setTimerValue(static_cast<quint16>(value.toUInt()));
        return true;
    case LengthRole:
        b->setLength(static_cast<quint8>(value.toUInt()));
        return true;
    case PayloadRole:
        b->setPayload(value.toByteArray());
        return true;
    case FlagsRole:
        b->setFlags(value.toUInt());
        return true;
    default: // read-only roles
        return false;
    }
}

// The list is the buffer's Qt parent, so buffers still present are deleted with it, while setBus
// and load delete the ones they take out. Log lines of each buffer are passed on through the
// list's own signal.
TransmitBufferBase* TransmitBufferList::createBuffer(int bus)
{
    TransmitBufferBase* b = nullptr;
    if (bus == kFlexRay) {
        b = new TransmitBufferFR(this, this);
    } else {
        b = new TransmitBufferCan(this, this);
        b->setValid(true);
    }
    connect(b, &TransmitBufferBase::logMessage, this, &TransmitBufferList::logMessage);
    return b;
}

// On the adding row a known bus appends a buffer and other text is refused. On a buffer's row the
// other bus replaces the buffer, unknown text removes it, and the bus it already has changes
// nothing and gives false.
bool TransmitBufferList::setBus(int row, const QString& text)
{
    const int bus = text == "FR" ? kFlexRay : text == "CAN" ? kCan : -1;
    TransmitBufferBase* old = buffer(row);
    if (old == nullptr) {
        if (bus < 0)
            return false;
        // The new buffer takes the adding row's number and that row moves down one: with two
        // buffers, index 2 maps to 3.
        const int addRow = row;
        changeLayout(
            [&] {
                TransmitBufferBase* created = createBuffer(bus);
                buffers.append(created);
                if (bus == kFlexRay)
                    validate();
                // monitoringPreStart has already passed, so a buffer added during a run is
                // activated here.
                if (monitoring)
                    created->activate(0);
            },
            [addRow](int r) { return r == addRow ? addRow + 1 : r; });
        return true;
    }
    if (bus == old->getBusType())
        return false;
    if (bus >= 0) {
        // Another bus: a new buffer with defaults in the same row, activated at the next start.
        changeLayout([&] {
            // The old buffer leaves the list before validate runs, so a frame whose only error was
            // a clash with its id becomes valid again.
            buffers[row] = createBuffer(bus);
            delete old;
            validate();
        });
    } else {
        // Indexes on the removed row become invalid and later rows move up: removing row 1 maps 3
        // to 2, and 0 stays.
        changeLayout(
            [&] {
                buffers.removeAt(row);
                delete old;
                validate();
            },
            [row](int r) { return r == row ? -1
                                : r > row  ? r - 1
                                           : r; });
    }
    return true;
}

bool TransmitBufferList::setController(TransmitBufferBase* b, const QString& text)
{
    // "CC1" is index 0. Free text typed without the widget set may name no controller of the card.
    bool ok = false;
    // "CC3" gives 2; text without a number after its first two characters fails the conversion and
    // is refused.
    const int index = text.mid(2).toInt(&ok) - 1;
    if (!ok || index < 0 || index >= controllerCount(b->getBusType()))
        return false;
    changeLayout([&] {
        // Set before validate, which finds the static slots by controller. CAN buffers need no
        // validation here, as validate passes over them.
        b->setCC(index);
        if (b->getBusType() == kFlexRay)
            validate();
    });
    return true;
}

bool TransmitBufferList::setType(TransmitBufferBase* b, const QString& text)
{
    changeLayout([&] {
        if (TransmitBufferFR* fr = AsFlexRay(b)) {
            if (text == "Chan A")
                fr->setChannel(tvChannelA);
            else if (text == "Chan B")
                fr->setChannel(tvChannelB);
            else if (text == "Chan A+B")
                fr->setChannel(tvChannelBoth);
            // A new channel can create or end a clash of ids, and A+B may now stand in the dynamic
            // segment.
            validate();
        } else {
            AsCan(b)->setExtended(text == "Extended");
        }
    });
    return true;
}

// FlexRay ids run from 1 to 2047. CAN ids start at 0 and end at 0x7FF, or at 0x1FFFFFFF in the
// extended format, so 0x800 is refused until the type is Extended.
bool TransmitBufferList::setFrameId(TransmitBufferBase* b, const QVariant& value)
{
    bool ok = false;
    if (b->getBusType() == kFlexRay) {
        const int id = value.toInt(&ok);
        if (!ok || id < 1 || quint32(id) > kMaxFrameId)
            return false;
        const bool dynamic = quint32(id) > staticSlotsOf(b->getCC());
        if (!dynamic && monitoring) {
            // A static slot cannot be taken while the cluster runs.
            b->setStaticSegment(true);
            return false;
        }
        changeLayout([&] {
            // The mark goes first, because a configured buffer still marked static would refuse
            // the new id in setId.
            b->setStaticSegment(!dynamic);
            b->setId(quint32(id));
            validate();
        });
        return true;
    }
    const quint32 id = value.toUInt(&ok);
    if (!ok || id > kMaxExtendedCanId || (id > kMaxStandardCanId && !AsCan(b)->isExtended()))
        return false;
    changeLayout([&] { b->setId(id); });
    return true;
}

void TransmitBufferList::setTimerEnabled(int row, bool on)
{
    TransmitBufferBase* b = buffer(row);
    if (b == nullptr)
        return;
    changeLayout([&] { b->setTimerEnabled(on); });
}

// --- validation and layout -------------------------------------------------------------------------

void TransmitBufferList::validate()
{
    // Each FlexRay frame is judged from scratch, so an error whose cause is gone disappears. Each
    // is compared with the others, which marks both frames of a clashing pair; the cost grows with
    // the square of the number of buffers. CAN buffers are passed over and keep their validity.
    for (TransmitBufferBase* s : std::as_const(buffers)) {
        TransmitBufferFR* fr = AsFlexRay(s);
        if (fr == nullptr)
            continue;
        fr->setValid(true);
        int errors = 0;
        if (!isInStaticSegment(fr)) {
            fr->setStaticSegment(false);
            if (fr->getChannel() == tvChannelBoth) {
                fr->setValid(false);
                errors = kBothChannelsInDynamic;
            }
        } else {
            const quint16 maximum = getMaxPayloadLength(fr->getCC(), fr->getId());
            // A static frame is given the full length of its slot. The limit of 0xFF comes before
            // the cast, so a maximum of 300 becomes 255 and not 44.
            fr->setLength(static_cast<quint8>(std::min<quint16>(maximum, 0xFF)));
            fr->setStaticSegment(true);
        }
        for (TransmitBufferBase* other : std::as_const(buffers)) {
            TransmitBufferFR* o = AsFlexRay(other);
            if (o == nullptr || o == fr)
                continue;
            // The channel numbers act as bits: A (1) and B (2) share none and may use the same id,
            // while A+B (3) clashes with either.
            if (o->getCC() == fr->getCC() && o->getId() == fr->getId() && (o->getChannel() & fr->getChannel()) != 0) {
                fr->setValid(false);
                errors |= kIdTwice;
                break;
            }
        }
        fr->setErrorFlags(errors);
    }
}

// Wraps a change in the two layout signals, with persistent indexes collected before it and moved
// after it. rowMap turns an old row into its new one, or into a negative number for a removed row;
// without it the rows keep their places and the indexes stay as they are. It is called after the
// change, so it may use values the change has set, as load does.
void TransmitBufferList::changeLayout(const std::function<void()>& change, const std::function<int(int)>& rowMap)
{
    emit layoutAboutToBeChanged();
    const QModelIndexList from = rowMap ? persistentIndexList() : QModelIndexList();
    change();
    if (rowMap) {
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& index : from) {
            const int row = rowMap(index.row());
            to.append(row < 0 ? QModelIndex() : createIndex(row, index.column()));
        }
        changePersistentIndexList(from, to);
    }
    emit layoutChanged();
}

// --- settings from the hardware object --------------------------------------------------------------

void TransmitBufferList::setControllerCounts(quint16 counts)
{
    controllerCounts = counts;
}

void TransmitBufferList::setStaticSlots(QMap<int, quint16> slotCounts)
{
    // New slot counts move the border between static and dynamic ids, so the FlexRay frames are
    // judged again.
    changeLayout([&] {
        staticSlots = std::move(slotCounts);
        validate();
    });
}

QWidget* TransmitBufferList::getView(QWidget* parent)
{
    // Built on the first call and returned by later ones, whose parent argument is not used.
    if (view == nullptr) {
        auto* created = new WidgetConfigurationTransmit(parent);
        created->setModel(this);
        view = created;
    }
    return view;
}

tvHandle TransmitBufferList::getHandle() const
{
    return handle;
}

quint16 TransmitBufferList::getMaxPayloadLength(int cc, quint32 id)
{
    // A source that was set goes before the hardware object; with neither, the payload capacity of
    // 127 words is the maximum.
    if (maxPayloadLength)
        return maxPayloadLength(cc, id);
    if (auto* card = qobject_cast<Hardware*>(hardware))
        return card->getMaxPayloadLength(cc, id);
    return TransmitBufferFR::kMaxWords;
}

void TransmitBufferList::setMaxPayloadLengthSource(std::function<quint16(int, quint32)> source)
{
    maxPayloadLength = std::move(source);
}

quint32 TransmitBufferList::nextCanMessageBuffer(int cc) const
{
    return canNext.value(cc, TransmitBufferCan::kFirstMessageBuffer);
}

void TransmitBufferList::canMessageBufferTaken(int cc, quint32 number)
{
    // After 40 comes 41, and after 125 the search starts over at 2.
    canNext.insert(cc, number >= TransmitBufferCan::kLastMessageBuffer ? TransmitBufferCan::kFirstMessageBuffer
                                                                       : number + 1);
}

// Each call starts a new rest of 100 ms, but only the first in a run gives true, so the caller's
// warning appears once however many controllers are full.
bool TransmitBufferList::canMessageBuffersFull(int cc)
{
    canRestingUntil.insert(cc, nowMs() + TransmitBufferCan::kRestMs);
    if (canShortageWarned)
        return false;
    canShortageWarned = true;
    return true;
}

bool TransmitBufferList::isCanControllerResting(int cc) const
{
    return nowMs() < canRestingUntil.value(cc, 0);
}

qint64 TransmitBufferList::nowMs() const
{
    return clock();
}

void TransmitBufferList::setClock(std::function<qint64()> source)
{
    clock = std::move(source);
}

// --- measurement -------------------------------------------------------------------------------------

void TransmitBufferList::monitoringPreStart(tvHandle card)
{
    // Set first, because the FlexRay buffers fetch the handle from the list when they are
    // activated below.
    handle = card;
    canNext.clear();
    canRestingUntil.clear();
    canShortageWarned = false;
    // Frees what an earlier run configured, so the buffers configure theirs afresh.
    for (int index = 0; index < controllerCount(kFlexRay); ++index)
        gMantlet->tvbFRResetMessageBuffers(handle, static_cast<uint32_t>(index));
    // A FlexRay buffer that fails to activate stays idle and does not keep the others from
    // starting.
    for (TransmitBufferBase* b : std::as_const(buffers))
        b->activate(0);
}

void TransmitBufferList::monitoringStart(tvHandle)
{
    // The mark changes which cells flags enables, so views are told to read them again.
    changeLayout([this] { monitoring = true; });
}

// Timers and message buffer ids are given up before the handle is cleared. No layout signal goes
// out here; monitoringPostStop sends it.
void TransmitBufferList::monitoringStop()
{
    for (TransmitBufferBase* b : std::as_const(buffers))
        b->deactivate();
    handle = nullptr;
    monitoring = false;
}

// monitoring is left as it is, so cells locked for the run stay locked until monitoringStop; the
// deactivated buffers and the null handle keep further sends from the card.
void TransmitBufferList::cardLost()
{
    for (TransmitBufferBase* b : std::as_const(buffers))
        b->deactivate();
    handle = nullptr;
}

void TransmitBufferList::monitoringPostStop()
{
    // An empty change, made only for its signals: views read the cells again after the stop.
    changeLayout([] {});
}

void TransmitBufferList::transmit(int row)
{
    if (TransmitBufferBase* b = buffer(row))
        b->transmit();
}

// --- configuration -------------------------------------------------------------------------------------

void TransmitBufferList::save(QDomNode node)
{
    QDomDocument document = node.ownerDocument();
    for (TransmitBufferBase* b : std::as_const(buffers)) {
        QDomElement element = document.createElement("Buffer");
        node.appendChild(element);
        element.setAttribute("Bus", b->getBusType() == kFlexRay ? "FlexRay" : "CAN");
        b->save(element);
    }
}

void TransmitBufferList::load(QDomNode node)
{
    // Loaded buffers are appended to those present. With two buffers and three Buffer elements,
    // one of them refused, the adding row moves from 2 to 4.
    const int addRow = int(buffers.size());
    int loaded = 0;
    QStringList refused;
    changeLayout(
        [&] {
            for (QDomElement element = node.firstChildElement("Buffer"); !element.isNull();
                 element = element.nextSiblingElement("Buffer")) {
                const QString bus = element.attribute("Bus", "");
                if (bus != "CAN" && bus != "FlexRay")
                    continue;
                TransmitBufferBase* b = createBuffer(bus == "CAN" ? kCan : kFlexRay);
                buffers.append(b);
                b->load(element);
                // Checked after loading, since the test needs the values as the buffer took them.
                // A refused buffer leaves the list before validate runs and so cannot clash with
                // others.
                if (const QString refusal = refusalOf(b, element); !refusal.isEmpty()) {
                    refused.append(refusal);
                    buffers.removeLast();
                    delete b;
                    continue;
                }
                ++loaded;
            }
            validate();
        },
        [&](int r) { return r == addRow ? addRow + loaded : r; });
    // After the change, so that a receiver of the line sees the table whole.
    for (const QString& refusal : std::as_const(refused))
        emit logMessage(kSource, refusal, 3);
}

QString TransmitBufferList::refusalOf(TransmitBufferBase* b, const QDomElement& element) const
{
    // What the table's own edits refuse. A FlexRay frame id outside 1..2047 would reach the card
    // masked to 11 bits, another frame than the one shown.
    if (b->getBusType() == kFlexRay && (b->getId() < 1 || b->getId() > kMaxFrameId))
        return QString("FlexRay buffer with Id %1 refused: frame ids lie within 1..2047").arg(element.attribute("Id"));
    // A CAN controller the card lacks would have each send try all its message buffers in vain.
    // A list that knows no controller of its card (an absent card) cannot tell, and keeps the
    // buffer for the card.
    const bool cardKnown = controllerCount(kFlexRay) + controllerCount(kCan) != 0;
    // With four CAN controllers, indexes 0 to 3 pass. The message counts from 1 like the table and
    // adds in 64 bits, so that the largest int does not overflow.
    if (b->getBusType() == kCan && cardKnown && (b->getCC() < 0 || b->getCC() >= controllerCount(kCan)))
        return QString("CAN buffer on CC%1 refused: the card has no such CAN controller").arg(qint64(b->getCC()) + 1);
    return {};
}
