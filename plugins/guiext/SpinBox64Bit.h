#pragma once

#include "interfaces/SpinBox64BitIF.h"

#include <memory>

// The widget set's spin box for unsigned 64-bit values in base 2, 10 or 16. Typing is filtered by
// the validator of the current base; a value below the minimum may stand while the user types and
// is raised to the minimum on Return, Enter or focus out. Stepping wraps around the bounds.
class SpinBox64Bit : public iNuvelGUIExtensions::SpinBox64BitIF {
    Q_OBJECT

public:
    explicit SpinBox64Bit(QWidget* parent = nullptr);
    ~SpinBox64Bit() override;

    quint64 maximum() const override;
    quint64 minimum() const override;
    void setMaximum(quint64 max) override;
    // Also sets the value to the new minimum.
    void setMinimum(quint64 min) override;
    // Also sets the value to the new minimum.
    void setRange(quint64 min, quint64 max) override;
    // The text read in the current base; 0 when it is empty or does not convert.
    quint64 value() const override;
    void setFieldWidth(int width) override;
    void setDisplayType(int type) override;
    int displayType() const override;
    // Only takes `step` as the value last announced, so a later setValue(step) stays silent;
    // stepping always moves by one (arrows, wheel) or by the base (page keys).
    void setSingleStep(quint64 step) override;
    QString textFromValue(quint64 value) const override;

public slots:
    // A value outside the bounds is kept as the current value but neither shown nor announced.
    void setValue(quint64 value) override;

signals:
    void enterPressed();

protected slots:
    void onInput(const QString& text);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
