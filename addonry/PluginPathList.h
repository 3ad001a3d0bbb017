#pragma once

#include "addonry/AddonryGlobal.h"

#include <QAbstractListModel>
#include <QDir>
#include <QList>

#include <functional>
#include <memory>

// The plug-in search directories, in search order, shown as a table the user edits by
// double-click: the path (browse), whether it is relative to the program directory or absolute
// (toggle) and a delete mark, plus a last row for adding a directory.
class ADDONRY_EXPORT PluginPathList : public QAbstractListModel {
    Q_OBJECT

public:
    // Asks the user for a directory; an empty text means cancelled.
    using DirectoryChooser = std::function<QString(const QString& caption)>;

    static PluginPathList* instance(QObject* parent = nullptr);
    ~PluginPathList() override;

    QList<QDir> getPaths() const;
    void setPaths(const QList<QDir>& paths);

    // Replaces the directory dialog of column 0; an empty chooser restores the dialog.
    void setDirectoryChooser(DirectoryChooser chooser);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

public slots:
    void itemClicked(const QModelIndex& index);

private:
    explicit PluginPathList(QObject* parent);
    void browse(int row);
    bool toggle(int row);
    void changeLayout(const std::function<void()>& change);

    struct Private;
    std::unique_ptr<Private> d;
};
