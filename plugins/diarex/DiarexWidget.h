#pragma once

#include "plugins/diarex/DiarexColumnSettings.h"

#include <QElapsedTimer>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

class Diarex;
class DiarexFilter;
class QMenu;

namespace Ui {
class DiarexWidgetClass;
}

// The log view: the messages of a Diarex model through its filter in a tree view that follows the
// newest row, three kind buttons that switch information, warning and error messages on and off
// and show their counts, and Clear. The view's context menu clears too and shows or hides the
// columns. The widget belongs to the parent it was built with.
class DiarexWidget : public QWidget {
    Q_OBJECT
public:
    DiarexWidget(Diarex* model, QWidget* parent = nullptr);
    ~DiarexWidget() override;

    // Columns 0-2 as the view has them: shown or hidden, and their widths.
    DiarexColumnSettings getColumnSettings() const;
    // Shows or hides columns 0-2 and sets the widths that are stored (above 0); the menu follows.
    void setColumnSettings(const DiarexColumnSettings& settings);
    // Checks each column entry of the menu exactly when its column is shown.
    void updateColumnActions();

signals:
    // The checked states of the information, warning and error buttons.
    void enabledChanged(bool info, bool warning, bool error);

public slots:
    void enabledChanged();
    // Opens the menu where the mouse is, whatever asked for it.
    void ShowContextMenu(QPoint point);
    // Shows or hides each column by its menu entry's check mark.
    void SetRows();

private slots:
    void setMessageCount(quint32 info, quint32 warning, quint32 error);

private:
    // Scrolls to the newest row now, or with the paint that follows when the last was too recent.
    void followNewest();

    std::unique_ptr<Ui::DiarexWidgetClass> ui_;
    DiarexFilter* filter_;
    QMenu* menu_;
    // Messages that come faster than a person reads are painted together: after a paint, the
    // widget's updates stay off until the interval is over, then it scrolls to the newest row and
    // paints the latest state.
    QElapsedTimer lastRepaint_;
    QTimer repaint_;
    // Set by every change, which shows the newest row; cleared when the user scrolls away from it.
    bool followingNewest_ = true;
    // The counts the kind buttons show; none before the first.
    std::array<std::optional<quint32>, 3> shownCounts_;
};
