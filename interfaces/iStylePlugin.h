#pragma once

#include "interfaces/InterfacesGlobal.h"

#include <QObject>
#include <QString>

namespace iStylePlugin {

// The factory of a style plug-in (interface name "StylePluginInterface", version 1.2): the
// application style manager calls applyStyle, with an empty text, each time the plug-in's style
// is selected.
class TV_INTERFACES_EXPORT StylePluginIF : public QObject {
    Q_OBJECT

public:
    ~StylePluginIF() override;
    virtual void applyStyle(const QString& argument) = 0;
};

} // namespace iStylePlugin
