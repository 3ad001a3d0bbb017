#pragma once

#include "plugins/ledgero/ledgeroconfig.h"

#include <QWidget>

#include <memory>

class QAbstractItemModel;

// The view of one data trace: a tool bar over a tree view showing the stacked or the continuous
// model. It keeps no trace state: every control becomes a signal the trace handles, and the trace
// sets the model, the pause state, the filter button and the log icon back through the slots.
// The log button's icons are the host program's resources ":/icon_state/OK.png" and
// ":/icon_state/Critical.png".
class TraceWidget : public QWidget {
    Q_OBJECT
public:
    explicit TraceWidget(QWidget* parent = nullptr);
    ~TraceWidget() override;

    // The start widths of the first six columns, applied once shortly after construction.
    static constexpr std::array<int, ledgeroconfig::kColumnStates> kStartWidths = {80, 50, 40, 35, 250, 100};

    // Whether anything of the widget can be seen: shown, and not in a dock behind another's tab.
    bool isShown() const;

signals:
    void clearData();
    void modelSelected(int index);
    void pause(bool state);
    void hex(bool state);
    void showFilterDialog();
    void showLogDialog();
    void changeUpdateRate(int rate);
    // The widget was shown or hidden, also with its window (minimised, restored) or its dock, or
    // its dock's tab came in front of or went behind another's.
    void shownChanged(bool shown);

public slots:
    void setModel(QAbstractItemModel* model);
    // Switches the view's alternating row colours; the row-colour button keeps its state.
    void setAlternatingRowColor(bool state);
    void enableFilter(bool state);
    // The controls' settings, and the visibility and width of the first six columns.
    ledgeroconfig getConfig();
    // Checks or releases the pause button; a change is echoed by pause(state).
    void setPause(bool state);
    // Checks the hex button and labels it "Hex" or "Dec".
    void setHex(bool state);
    // Applies hex, alternating rows, the update rate (within the spin box's range) and the mode
    // (when an entry has exactly that text), then the column states once the columns exist and
    // their start widths are set.
    void setConfig(ledgeroconfig cfg);
    void setLoggingEnabled(bool state);
    void updateWidth();
    // Shows why the log file is not written: the Critical icon with `error` as the log button's
    // tool tip. An empty text takes the failure back; the icon shows logging on or off again.
    void setLoggingError(const QString& error);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    void followDock();
    void tellShown();
    void applyColumnStates();
    void showLoggingState();

    struct Private;
    std::unique_ptr<Private> d;
};
