#pragma once

#include <QObject>
#include <QString>

class Hardware;
class QDomElement;
class QWidget;

// What every controller object of a card has: whether it takes part in measurements, whether the
// user wants its bus termination, its bus type (0 FlexRay, 1 CAN) and index among the card's
// controllers of that type, and whether it is monitoring. The FlexRay and CAN controllers add
// their settings, their settings page and what they do on the card at each stage.
class CommunicationControllerBase : public QObject {
    Q_OBJECT
public:
    static constexpr int kFlexRay = 0;
    static constexpr int kCan = 1;

    // `hardware` (not owned) may be null: such a controller is never available. The derived
    // classes give their bus type and index.
    CommunicationControllerBase(Hardware* hardware, QObject* parent, int busType = -1, int index = 0);
    ~CommunicationControllerBase() override;

    virtual bool isEnabled();
    // The card the hardware object stands for has a controller of this bus type and index.
    virtual bool isAvailable();
    // "FlexRay-1", "CAN-1", ... by bus type and index + 1; "not set" for another bus type.
    virtual QString getName();
    virtual int getIndex();
    virtual int getBusType();
    virtual QString getChannelName();
    // The controller's settings page under `parent`.
    virtual QWidget* createWidget(QWidget* parent);
    // The attributes "enabled" and "termination", 1 or 0.
    virtual void save(QDomElement& element);
    // An attribute that is absent or not a number reads as 0.
    virtual void load(QDomElement& element);
    virtual bool isMonitoring();
    // From monitoringPreStart to monitoringPostStop: the controller's settings page stays disabled
    // so long, whatever else enables the pages meanwhile.
    bool isMeasuring() const { return measuring_; }
    // The card can be opened and reports a termination state for this controller.
    virtual bool isTerminationAvailable();
    // The termination the user wants; 0.
    virtual int getTermination(bool* out);

public slots:
    // Switches the termination as the user wants it, when the controller is enabled.
    virtual void monitoringPreStart();
    virtual void monitoringStart(bool reset);
    void monitoringStart() { monitoringStart(true); }
    virtual void monitoringStop();
    virtual void monitoringPostStop() = 0;
    virtual void setEnabled(bool state);
    virtual void setTermination(bool state);
    virtual void update();

signals:
    void updated();
    void enabledChanged(bool enabled);
    void terminationEnabled(bool enabled);
    void terminationAvailable(bool available);
    void logMessage(QString source, QString message, int type = 1);

protected:
    // "<card identifier>-<controller name>", the source of every log line of a controller.
    QString logSource();
    // The controller's number as the user counts: index + 1 (an index read from a file may be the
    // largest int).
    qint64 number() const;
    Hardware* hardware() const { return hardware_; }
    // The controller's index among the card's controllers of its bus type.
    int index() const { return index_; }
    bool termination() const { return termination_; }
    void setMonitoring(bool monitoring) { monitoring_ = monitoring; }
    void setMeasuring(bool measuring) { measuring_ = measuring; }

private:
    const int index_;
    const int busType_;
    bool monitoring_ = false;
    bool measuring_ = false;
    bool termination_ = false;
    bool enabled_ = true;
    Hardware* hardware_;
};
