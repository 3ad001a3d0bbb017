#pragma once

#include "addonry/AddonryGlobal.h"

#include <QDialog>
#include <QModelIndex>
#include <QStringList>

// The plug-in manager's window: the search directories (editable by double-click), the cached
// plug-ins with their contract values, the search log as it stood when the window opened, and the
// application style.
class ADDONRY_EXPORT PluginDialog : public QDialog {
    Q_OBJECT

public:
    PluginDialog(const QStringList& messages, QWidget* parent = nullptr);

signals:
    void updateRequest();
    void pathClicked(QModelIndex index);
};
