#pragma once

#include "addonry/AddonryGlobal.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// The look of the program: a platform widget style or a style plug-in, chosen by name. A name that
// is neither falls back to the style plug-in "NuVel StyleSheet" when there is one, else to the
// platform style Fusion.
class ADDONRY_EXPORT ApplicationStyle : public QObject {
    Q_OBJECT

public:
    // The platform style every unknown name ends in.
    static constexpr const char* kFallbackStyle = "Fusion";

    static ApplicationStyle* getInstance();
    ~ApplicationStyle() override;

    QString getStyle() const;
    // The style plug-ins' names in the order found, then the platform's styles.
    QStringList getStyles() const;

public slots:
    void changeStyle(const QString& style);

private:
    ApplicationStyle();

    struct Private;
    std::unique_ptr<Private> d;
};
