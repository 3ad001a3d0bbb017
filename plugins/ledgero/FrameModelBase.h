#pragma once

#include "packet/TarvicPacket.h"

#include <QAbstractListModel>

#include <memory>

// The seven columns of a trace table, their headers, the number base of the data column and the
// timed refresh. Records are stored without telling the views; they re-read everything when the
// model refreshes: on every tick of the timer while a measurement runs, once at start and stop,
// at a change of number base and after a clear. A refresh is announced as a layout change, never
// as a reset, so selection, scroll position and open editors survive it.
//
// A model whose view is not shown (its trace's window closed, behind another tab, minimised)
// refreshes nothing: what changed meanwhile is published, in one refresh, when the view shows. A
// thousand traces of a card cost the window the refreshes of those it shows.
class FrameModelBase : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kColumns = 7;
    static constexpr int kDefaultInterval = 500; // ms

    explicit FrameModelBase(QObject* parent = nullptr);
    ~FrameModelBase() override;

    // The refresh interval; a running timer restarts with it.
    void setInterval(int ms);
    int interval() const;
    // Refreshing: the timer runs and the continuous model shows only its newest rows. Both
    // refresh at once.
    void start();
    void stop();
    bool isLimited() const;
    // The number base of the data column, 16 or 10; refreshes at once.
    void setBase(int base);
    int base() const;
    // Whether a view shows the model (true until told otherwise). Shown again, it refreshes at once
    // when anything was held back meanwhile.
    void setViewShown(bool shown);
    bool isViewShown() const;

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // The cell text of the display role; nothing for other roles, rows or columns.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // The root answers enabled, as the views of this suite have always seen it.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The text of one column of a record, made when a view asks for it; invalid beyond column 6.
    QVariant cellText(const TarvicPacket& record, int column) const;
    // The record shown in `row`, null beyond the rows.
    virtual const TarvicPacket* record(int row) const = 0;

public slots:
    void update();
    // Stores a copy of the record (the caller's may vanish after the call); false for no record.
    virtual bool AddItem(TarvicPacket* Item) = 0;
    virtual void clear() = 0;

protected:
    // Runs `change` between layoutAboutToBeChanged() and layoutChanged(), publishes what was
    // stored since the last refresh, and moves every persistent index to the row its record has
    // now: an index whose row is gone or lies beyond the new end becomes invalid, so no selection
    // or current index names a missing row.
    // While no view shows the model the change is made alone, and the refresh waits for the view.
    template <typename Change>
    void relayout(Change&& change)
    {
        if (heldBack()) {
            change();
            return;
        }
        emit layoutAboutToBeChanged();
        change();
        finishRelayout();
    }
    void relayout() { relayout([] {}); }

    // Makes what was stored since the last refresh visible (rows added in between).
    virtual void publish() {}
    // Where the row `row` of the last refresh is now, -1 when it is gone.
    virtual int rowAfterRelayout(int row) const { return row; }

private:
    // True, noting that a refresh is owed, while no view shows the model.
    bool heldBack();
    void finishRelayout();

    struct Private;
    std::unique_ptr<Private> d;
};
