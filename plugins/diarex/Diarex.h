#pragma once

#include "interfaces/DiarexIF.h"
#include "plugins/diarex/DiarexColumnSettings.h"
#include "plugins/diarex/LogMessage.h"

#include <QIcon>
#include <QPointer>

#include <array>
#include <deque>

class DiarexWidget;

// The log view's model: the newest 1000 log messages of every component with their arrival time,
// and counters per kind that count every message since construction or the last clear, also the
// ones no longer listed. Columns 0-2 are what the view shows (time stamp, source, message with
// the kind's icon); 3-5 are internal (nothing, the type, whether the enabled kinds show the row).
// Every change is announced as one layout change, never row by row; rows that move keep their
// persistent indexes, so a selection stays on its message.
class Diarex : public iDiarex::DiarexIF {
    Q_OBJECT
public:
    static constexpr int kMaxMessages = 1000;
    enum Column { TimestampColumn, SourceColumn, MessageColumn, ReservedColumn, TypeColumn, ShownColumn, kColumns };
    enum Type { Information = 1, Warning = 2, Error = 3 };

    explicit Diarex(QObject* parent = nullptr);
    ~Diarex() override;

    // The widget is built on the first call with `parent`, which owns it; later calls return it.
    QWidget* getWidget(QWidget* parent) override;
    // "Timestamp", "Source" and "Message" with the view's "visible" and "size"; nothing before the
    // widget exists.
    void save(QDomNode& node) override;
    void load(const QDomNode& node) override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Whether the enabled kinds show the message in `row`: kind 0 always, 1-3 by their flags,
    // any other kind never. Inline: the filter asks it for every row at every message.
    bool isShown(int row) const
    {
        const int type = messages_[size_t(row)].getType();
        return type == 0 || (type >= Information && type <= Error && enabled_[size_t(type - Information)]);
    }
    const LogMessage& message(int row) const { return messages_[size_t(row)]; }
    quint32 informationCount() const { return counters_[0]; }
    quint32 warningCount() const { return counters_[1]; }
    quint32 errorCount() const { return counters_[2]; }
    const DiarexColumnSettings& columnSettings() const { return columns_; }

public slots:
    void logMessage(QString source, QString message, int type = Information) override;
    void enabledChanged(bool info, bool warning, bool error);
    void update();
    // Empties the list and the counters; the enabled kinds and the columns stay.
    void clear();

signals:
    void newMessageCount(quint32 info, quint32 warning, quint32 error);

private:
    void announce();

    QPointer<DiarexWidget> widget_;
    std::deque<LogMessage> messages_;
    std::array<bool, 3> enabled_{true, true, true};
    std::array<quint32, 3> counters_{};
    DiarexColumnSettings columns_;
    std::array<QIcon, 3> icons_;
};
