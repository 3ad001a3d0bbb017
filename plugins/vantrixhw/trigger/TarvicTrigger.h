#pragma once

#include "cardapi/api/tvBase.h"
#include "plugins/vantrixhw/trigger/TriggerRecord.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

class QDomNode;
class QWidget;
class TarvicInfo;

// The trigger lines of one card: one record per line number, written to the card at pre-start
// and, while the card is open, again on every change; kept in the hardware's section "Trigger"
// and edited on the trigger page of the hardware's configuration widget.
class TarvicTrigger : public QObject {
    Q_OBJECT
public:
    explicit TarvicTrigger(QObject* parent);
    ~TarvicTrigger() override;

    // The card the hardware object stands for. Another device type or FlexRay controller count
    // gives the page the editor for it; the stored lines stay as they are.
    void setCardInfo(const TarvicInfo& info);
    // The trigger page, created with `parent` on the first call; it belongs to its Qt parent.
    QWidget* getConfigWidget(QWidget* parent);

    // The lines as "Line" elements, children of the "Trigger" element `node`.
    void save(QDomNode node);
    // Reads "Line" elements, replacing stored lines of the same number; shows them on the page.
    // A line is written for the line of its "index" (see takeLineOfIndex).
    void load(QDomNode node);

    QMap<int, tvTriggerConfigurationEx> getConfigurations() const;

public slots:
    // Writes every stored line to the card, in line order, while a handle is held.
    void setTrigger();
    // Stores the line and writes all lines while a handle is held.
    void setConfiguration(tvTriggerConfigurationEx cfg, int index);
    void monitoringPreStart(tvHandle cardHandle);
    // Forgets the handle; no line on the card is cleared.
    void monitoringPostStop();

signals:
    void logMessage(QString source, QString message, int type = 1);

private:
    // A line read for line `index` is written for that line, as the page shows it; says so once
    // when the file named another line or none (`lineNamed`: the file holds the word).
    void takeLineOfIndex(tvTriggerConfigurationEx& cfg, int index, bool lineNamed);

    struct Private;
    std::unique_ptr<Private> d;
};
