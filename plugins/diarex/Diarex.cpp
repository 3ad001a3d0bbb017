/*
 * Stores log messages in a bounded queue and presents them as a table model, with a running count
 * per kind. A message enters through logMessage(), which counts it, appends it, drops the oldest
 * beyond the limit and corrects persistent indexes before the change is announced. Changes are
 * bracketed by layoutAboutToBeChanged() and layoutChanged(), the second mostly sent by announce().
 * Column settings wait in columns_ until getWidget() builds the view; from then on save() reads
 * them from the widget.
 */
#include "plugins/diarex/Diarex.h"

#include "plugins/diarex/DiarexWidget.h"

#include <QColor>
#include <QDomElement>

namespace {

// These are both the header texts and the element names that save() writes and load() looks up, so
// renaming or translating one loses the settings stored under the old name.
constexpr std::array<const char*, kDiarexShownColumns> kColumnNames = {"Timestamp", "Source", "Message"};
constexpr std::array<const char*, 3> kIconFiles = {":/MessageIcons/info.png", ":/MessageIcons/warning.png",
                                                   ":/MessageIcons/error.png"};

// The counter and enabled flag of a kind: 0-2 for information, warning and error, -1 for others.
int KindIndex(int type)
{
    return type >= Diarex::Information && type <= Diarex::Error ? type - 1 : -1;
}

// A decimal attribute; text that is no number reads as 0.
int IntAttribute(const QDomElement& element, const char* name, const char* fallback)
{
    // The fallback covers only a missing attribute, including one asked of a null element.
    return element.attribute(QLatin1String(name), QLatin1String(fallback)).toInt();
}

} // namespace

Diarex::Diarex(QObject* parent)
    : iDiarex::DiarexIF(parent)
{
    for (size_t i = 0; i < icons_.size(); ++i)
        icons_[i] = QIcon(QString::fromLatin1(kIconFiles[i]));
    // Nobody can listen yet; the announcement is what every change ends with.
    emit layoutAboutToBeChanged();
    announce();
}

Diarex::~Diarex() = default;

QWidget* Diarex::getWidget(QWidget* parent)
{
    // The guarded pointer turns null when the widget's parent deletes it, so the next call builds
    // a new one with the settings load() last read.
    if (!widget_) {
        widget_ = new DiarexWidget(this, parent);
        widget_->setColumnSettings(columns_);
    }
    return widget_;
}

void Diarex::save(QDomNode& node)
{
    if (!widget_)
        return;
    // Read from the live view, not from columns_, so the user's own changes are saved too.
    const DiarexColumnSettings settings = widget_->getColumnSettings();
    QDomDocument document = node.ownerDocument();
    for (size_t i = 0; i < settings.size(); ++i) {
        QDomElement element = document.createElement(QLatin1String(kColumnNames[i]));
        element.setAttribute(QStringLiteral("visible"), settings[i].visible ? 1 : 0);
        element.setAttribute(QStringLiteral("size"), settings[i].size);
        // Elements are appended, never replaced, and load() takes the first of each name, so the
        // node should arrive without earlier ones.
        node.appendChild(element);
    }
}

void Diarex::load(const QDomNode& node)
{
    for (size_t i = 0; i < columns_.size(); ++i) {
        // A missing element comes back null and yields the defaults: visible, with size 0, for
        // which the view keeps its own width.
        const QDomElement element = node.firstChildElement(QLatin1String(kColumnNames[i]));
        columns_[i].visible = IntAttribute(element, "visible", "1") != 0;
        columns_[i].size = IntAttribute(element, "size", "0");
    }
    if (widget_)
        widget_->setColumnSettings(columns_);
}

int Diarex::rowCount(const QModelIndex& parent) const
{
    // A flat list: rows have no children.
    return parent.isValid() ? 0 : int(messages_.size());
}

int Diarex::columnCount(const QModelIndex&) const
{
    return kColumns;
}

QVariant Diarex::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const LogMessage& entry = messages_[size_t(index.row())];
    switch (role) {
    case Qt::DecorationRole: {
        const int kind = KindIndex(entry.getType());
        // Kinds without an icon, such as type 0, give -1, which must not reach the array index.
        if (index.column() != MessageColumn || kind < 0)
            return {};
        return icons_[size_t(kind)];
    }
    case Qt::ForegroundRole:
        switch (entry.getType()) {
        case Warning:
            return QColor(Qt::darkYellow);
        case Error:
            return QColor(Qt::red);
        default:
            return QColor(Qt::black);
        }
    case Qt::DisplayRole:
        switch (index.column()) {
        case TimestampColumn:
            return entry.getTimestamp().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        case SourceColumn:
            return entry.getSource();
        case MessageColumn:
            return entry.getMessage();
        case TypeColumn:
            return entry.getType();
        // DiarexFilter reads this value when it cannot ask the model directly; the type and shown
        // columns are never displayed.
        case ShownColumn:
            return isShown(index.row());
        default:
            return {};
        }
    case Qt::ToolTipRole:
        // A long message (a file's path before a parse error's line and column) is cut at the
        // column's edge: the whole text shows over any cell of its row.
        switch (index.column()) {
        case TimestampColumn:
        case SourceColumn:
        case MessageColumn:
            return entry.getMessage();
        default:
            return {};
        }
    default:
        return {};
    }
}

QVariant Diarex::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The widget lists the columns up to the first empty header.
    if (section >= 0 && section < kDiarexShownColumns)
        return QString::fromLatin1(kColumnNames[size_t(section)]);
    return QString(QLatin1String(""));
}

Qt::ItemFlags Diarex::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsEnabled;
    return iDiarex::DiarexIF::flags(index);
}

void Diarex::logMessage(QString source, QString message, int type)
{
    emit layoutAboutToBeChanged();
    const int kind = KindIndex(type);
    // Messages of other kinds are listed but not counted. Counts do not fall when an old message
    // is dropped.
    if (kind >= 0)
        ++counters_[size_t(kind)];
    messages_.emplace_back(std::move(source), type, std::move(message));
    // Appending alone moves no row, so persistent indexes need work only once the limit is passed:
    // with 1001 messages, row 0 goes and row 5 becomes row 4.
    if (messages_.size() > size_t(kMaxMessages)) {
        messages_.pop_front();
        // Every row moved up by one; the oldest is gone.
        const QModelIndexList before = persistentIndexList();
        if (!before.isEmpty()) {
            QModelIndexList after;
            after.reserve(before.size());
            for (const QModelIndex& index : before)
                after << (index.row() > 0 ? createIndex(index.row() - 1, index.column()) : QModelIndex());
            // This has to happen before layoutChanged(), after which views use their persistent
            // indexes again; otherwise a selection would slip to the next message.
            changePersistentIndexList(before, after);
        }
    }
    announce();
}

void Diarex::enabledChanged(bool info, bool warning, bool error)
{
    emit layoutAboutToBeChanged();
    enabled_ = {info, warning, error};
    // The counters are untouched, so only the layout is announced; that makes the filter ask
    // isShown() again for its rows.
    emit layoutChanged();
}

void Diarex::update()
{
    emit layoutAboutToBeChanged();
    announce();
}

void Diarex::clear()
{
    emit layoutAboutToBeChanged();
    messages_.clear();
    counters_ = {};
    const QModelIndexList before = persistentIndexList();
    // The new list holds as many invalid indexes as there were old ones, because the two are
    // paired by position.
    changePersistentIndexList(before, QModelIndexList(before.size()));
    announce();
}

void Diarex::announce()
{
    // Callers must already have emitted layoutAboutToBeChanged(). The counts go out first, so
    // listeners to layoutChanged() find them up to date.
    emit newMessageCount(counters_[0], counters_[1], counters_[2]);
    emit layoutChanged();
}
