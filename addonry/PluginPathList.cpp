/*
 * Holds the search directories and serves them as a three-column table with one extra row at the
 * end for adding. A click is routed by its column to browsing, to switching between absolute and
 * relative, or to deletion, and views are then told through a model reset. Relative entries are
 * measured from the program's directory, not from the current working directory.
 */
#include "addonry/PluginPathList.h"

#include <QCoreApplication>
#include <QFileDialog>

#include <optional>

namespace {

enum Column { PathColumn = 0, TypeColumn = 1, DeleteColumn = 2, ColumnCount = 3 };

// Moves `dir` up as far as existing parents go and returns where it stopped.
QDir topmost(QDir dir)
{
    // The climb works on a copy, so the caller's directory keeps its path.
    while (dir.cdUp()) {
    }
    return dir;
}

// `target` written relative to `base`, or nothing when the two do not share a top directory or
// the walk runs out of parents.
std::optional<QString> relativeTo(QDir target, const QDir& base)
{
    if (topmost(target) != topmost(base))
        return std::nullopt;
    QString down = ".";
    // Each pass climbs from the base looking for the current target; if it is not met, the target
    // itself goes up one level. With base /opt/app/bin and target /opt/app/plugins, the first pass
    // misses, "plugins/" goes into the downward part and the target becomes /opt/app. The second
    // pass meets it after one step up, giving "../plugins".
    for (;;) {
        QDir ancestor = base;
        QString up = ".";
        if (target == ancestor)
            return QDir::cleanPath(up + "/" + down);
        // One "/.." is added for each climb that succeeded, so the text matches the steps really
        // taken.
        while (ancestor != target && ancestor.cdUp())
            up += "/..";
        if (ancestor == target)
            return QDir::cleanPath(up + "/" + down);
        // The name must be taken before the target moves up, and goes in front because outer
        // folders come first: "sub/." grows to "plugins/sub/.".
        down = QString("%1/").arg(target.dirName()) + down;
        if (!target.cdUp())
            return std::nullopt;
    }
}

} // namespace

// Table row n shows entry n of the paths. An empty chooser means that the standard directory
// dialog is used.
struct PluginPathList::Private {
    QList<QDir> paths;
    DirectoryChooser chooser;
};

PluginPathList* PluginPathList::instance(QObject* parent)
{
    // Built on the first call, so only that call's parent has an effect.
    static PluginPathList list(parent);
    return &list;
}

PluginPathList::PluginPathList(QObject* parent)
    : QAbstractListModel(parent)
    , d(std::make_unique<Private>())
{
}

PluginPathList::~PluginPathList() = default;

QList<QDir> PluginPathList::getPaths() const
{
    return d->paths;
}

void PluginPathList::setPaths(const QList<QDir>& paths)
{
    changeLayout([&] { d->paths = paths; });
}

void PluginPathList::setDirectoryChooser(DirectoryChooser chooser)
{
    d->chooser = std::move(chooser);
}

// The number of rows may change, which a bare layout change does not announce to views: they are
// told by a reset.
void PluginPathList::changeLayout(const std::function<void()>& change)
{
    // The change runs before this returns, which is why callers may capture their locals by
    // reference.
    beginResetModel();
    change();
    endResetModel();
}

int PluginPathList::rowCount(const QModelIndex&) const
{
    // The extra row is the one for adding, so an empty list still shows one row.
    return static_cast<int>(d->paths.size()) + 1;
}

int PluginPathList::columnCount(const QModelIndex&) const
{
    return ColumnCount;
}

QVariant PluginPathList::data(const QModelIndex& index, int role) const
{
    // An invalid index has row and column -1 and is caught here too.
    if (index.row() < 0 || index.column() < 0 || index.row() >= rowCount() || index.column() >= ColumnCount)
        return {};
    if (role == Qt::ToolTipRole) {
        switch (index.column()) {
        case PathColumn: return tr("double-click to browse for plugin search path");
        case TypeColumn: return tr("double-click to toggle absolute/relativ path");
        default: return tr("double-click to delete path");
        }
    }
    if (role != Qt::DisplayRole)
        return {};
    // The add row has no entry behind it; leaving here keeps the list access below within range.
    if (index.row() == d->paths.size())
        return index.column() == PathColumn ? QVariant(tr("add new Path")) : QVariant();
    const QDir& dir = d->paths.at(index.row());
    switch (index.column()) {
    case PathColumn: return dir.path();
    case TypeColumn: return dir.isRelative() ? QStringLiteral("rel") : QStringLiteral("abs");
    default: return QStringLiteral("x");
    }
}

QVariant PluginPathList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case PathColumn: return tr("Path");
    case TypeColumn: return tr("Type");
    default: return QString();
    }
}

Qt::ItemFlags PluginPathList::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsEnabled;
    return QAbstractListModel::flags(index);
}

void PluginPathList::itemClicked(const QModelIndex& index)
{
    const int row = index.row();
    // Taken before any change, while the last row still is the add row.
    const bool addRow = row == rowCount() - 1;
    switch (index.column()) {
    case PathColumn:
        browse(row);
        break;
    case TypeColumn:
        // The entry has already been rewritten by toggle, so the change passed on is empty and
        // only makes views read again. An entry that could not be converted causes no reset.
        if (!addRow && row >= 0 && toggle(row))
            changeLayout([] {});
        break;
    case DeleteColumn:
        if (addRow)
            break;
        changeLayout([&] {
            if (row >= 0 && row < d->paths.size())
                d->paths.removeAt(row);
        });
        break;
    default:
        break;
    }
}

void PluginPathList::browse(int row)
{
    const QString caption = tr("Select plugin directory");
    const QString chosen = d->chooser ? d->chooser(caption)
                                      : QFileDialog::getExistingDirectory(nullptr, caption, QString(),
                                                                          QFileDialog::ShowDirsOnly);
    // A cancelled choice ends here, before any reset, and the list stays as it was.
    if (chosen.isEmpty() || row < 0)
        return;
    changeLayout([&] {
        // The size is read after the dialog has closed. With two paths, row 2 is the add row and
        // appends, while rows 0 and 1 are replaced.
        if (row >= d->paths.size())
            d->paths.append(QDir(chosen));
        else
            d->paths[row] = QDir(chosen);
    });
}

bool PluginPathList::toggle(int row)
{
    // Covers only the upper end; the caller has to rule out negative rows.
    if (row >= d->paths.size())
        return false;
    QDir& entry = d->paths[row];
    const QDir program(QCoreApplication::applicationDirPath());
    if (entry.isRelative()) {
        // With the program in /opt/app/bin, the entry "../plugins" is joined to
        // "/opt/app/bin/../plugins" and cleaned to "/opt/app/plugins".
        entry = QDir(QDir::cleanPath(QString("%1/%2").arg(program.path(), entry.path())));
        return true;
    }
    const std::optional<QString> relative = relativeTo(entry, program);
    // Without a relative form the entry stays absolute, and false tells the caller that nothing
    // changed.
    if (!relative)
        return false;
    entry = QDir(*relative);
    return true;
}
