#pragma once

#include "interfaces/InterfacesGlobal.h"

#include <QLineEdit>

namespace iNuvelGUIExtensions {

// A line edit that holds an unsigned 64-bit value, shown in base 2, 10 or 16. The signals live
// here and only here, so a consumer connected to the interface hears what the widget emits.
class TV_INTERFACES_EXPORT SpinBox64BitIF : public QLineEdit {
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;
    ~SpinBox64BitIF() override;

    virtual quint64 maximum() const = 0;
    virtual quint64 minimum() const = 0;
    virtual void setMaximum(quint64 max) = 0;
    virtual void setMinimum(quint64 min) = 0;
    virtual void setRange(quint64 min, quint64 max) = 0;
    virtual quint64 value() const = 0;
    // Least number of digits shown, filled with '0' on the left.
    virtual void setFieldWidth(int width) = 0;
    // Number base: 2, 16, anything else 10.
    virtual void setDisplayType(int type) = 0;
    virtual int displayType() const = 0;
    virtual void setSingleStep(quint64 step) = 0;
    virtual QString textFromValue(quint64 value) const = 0;

public slots:
    virtual void setValue(quint64 value) = 0;

signals:
    void valueChanged(quint64 value);
    void valueChanged(const QString& text);
};

} // namespace iNuvelGUIExtensions
