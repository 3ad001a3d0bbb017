#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QDomElement;
class TransmitBufferList;

// One frame the analyser can send through a card's controller: on demand, or cyclically from its
// own timer while a measurement runs. Holds what every frame has (controller, identifier, length,
// flags, cycle time), the validity the list's validation gives it, and the common XML attributes.
// Created, validated and driven by its TransmitBufferList, which is also its Qt parent.
class TransmitBufferBase : public QObject {
    Q_OBJECT
public:
    // The shortest and longest cycle: the editor's range; the value travels as 16 bits.
    static constexpr quint16 kMinTimerValue = 10;
    static constexpr quint16 kMaxTimerValue = 65535;

    TransmitBufferBase(int busType, TransmitBufferList* owner, QObject* parent);
    ~TransmitBufferBase() override;

    virtual int getBusType() const;
    virtual int getCC() const;
    virtual void setCC(int cc);
    virtual quint32 getId() const;
    virtual void setId(quint32 id);
    virtual quint8 getLength() const;
    virtual void setLength(quint8 length);
    // Length, payload and flags as the table's data column shows them.
    virtual QString getText();
    // Starts the buffer for a measurement: its timer runs from here when cyclic sending is wanted.
    // 0, or a negative value when the buffer cannot be sent in this run. The argument is unused.
    virtual int activate(int mode);
    virtual void deactivate();
    virtual quint16 getTimerValue() const;
    // Taken within kMinTimerValue..kMaxTimerValue: a shorter cycle would send on every pass of
    // the event loop.
    virtual void setTimerValue(quint16 milliseconds);
    virtual bool isTimerEnabled() const;
    // Switching on has no effect on a buffer that is not valid.
    virtual void setTimerEnabled(bool on);
    virtual QByteArray getPayload();
    virtual void setPayload(QByteArray payload);
    virtual quint32 getFlags() const;
    virtual void setFlags(quint32 flags);
    virtual void save(QDomElement& element);
    virtual void load(const QDomElement& element);
    virtual bool isValid() const;
    virtual void setValid(bool valid);
    // Bit 0: the id is used twice on one channel; bit 1: channel A+B in the dynamic segment.
    virtual void setErrorFlags(int flags);
    virtual int getErrorFlags() const;
    virtual void setStaticSegment(bool inStaticSegment);
    virtual bool isStaticSegment() const;

    // Whether a measurement runs the buffer (from activate to deactivate).
    bool isRunning() const { return running; }

public slots:
    // Sends the frame once.
    virtual void transmit();

signals:
    void logMessage(QString source, QString message, int type = 1);

protected:
    // What the timer calls on each expiry; the base sends.
    virtual void transmitTimed();
    // Logs a line with the transmit buffers' source; type 3 error, 2 warning.
    void log(const QString& message, int type = 3);
    // The list that created the buffer: the card handle, the payload maxima, the CAN buffer scan.
    TransmitBufferList* list() const { return owner; }

private:
    const int busType;
    int cc = 0;
    quint32 id = 1;
    quint8 length = 0;
    quint16 timerValue = 500;
    quint32 flags = 0;
    bool timerEnabled = false;
    bool running = false;
    bool staticSegment = false;
    TransmitBufferList* owner;
    bool valid = true;
    int errorFlags = 0;
    QTimer timer;
};
