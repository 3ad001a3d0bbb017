#pragma once

#include "cardapi/api/tvBase.h"
#include "plugins/vantrixhw/KeptSection.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QDomNode;
class TarvicInfo;

// The trigger lines of one card: kept per line, written to the card at pre-start and on every
// change while the card is open, shown on the trigger page of the hardware's configuration widget.
class TarvicTrigger : public QObject {
    Q_OBJECT
public:
    explicit TarvicTrigger(QObject* parent);
    ~TarvicTrigger() override;

    // The card the hardware object stands for; its device type picks the page's editor.
    void setCardInfo(const TarvicInfo& info);
    // The trigger page, created with `parent` on the first call.
    QWidget* getConfigWidget(QWidget* parent);

    // The "Line" elements, as children of the "Trigger" element `node`.
    void save(QDomNode node);
    void load(QDomNode node);

public slots:
    void monitoringPreStart(tvHandle cardHandle);
    // Forgets the handle; no line on the card is cleared.
    void monitoringPostStop();

signals:
    void logMessage(QString source, QString message, int type = 1);

private:
    QPointer<QWidget> page_; // belongs to its Qt parent
    KeptSection section_;
};
