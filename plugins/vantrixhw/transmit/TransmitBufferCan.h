#pragma once

#include "cardapi/api/tvBase.h"
#include "plugins/vantrixhw/transmit/TransmitBufferBase.h"

#include <array>

// A CAN frame. It keeps a ready message buffer record and, on each transmission, writes it into
// the first message buffer of its controller that takes it; nothing is set up on the card at a
// measurement's start.
class TransmitBufferCan : public TransmitBufferBase {
    Q_OBJECT
public:
    // The payload capacity in bytes, and the longest length taken.
    static constexpr int kMaxBytes = 8;
    // The message buffers a transmission may use.
    static constexpr quint32 kFirstMessageBuffer = 2;
    static constexpr quint32 kLastMessageBuffer = 125;
    // How long timed sends on a controller stop trying after every message buffer refused one.
    static constexpr qint64 kRestMs = 100;

    TransmitBufferCan(TransmitBufferList* owner, QObject* parent);
    ~TransmitBufferCan() override;

    void setId(quint32 id) override;
    // A length above kMaxBytes is ignored.
    void setLength(quint8 length) override;
    QString getText() override;
    int activate(int mode) override;
    // The first `length` data bytes.
    QByteArray getPayload() override;
    // Copies at most kMaxBytes into the data bytes.
    void setPayload(QByteArray payload) override;
    void setFlags(quint32 flags) override;
    void save(QDomElement& element) override;
    void load(const QDomElement& element) override;

    bool isExtended() const;
    void setExtended(bool on);
    // Sets the remote bit of the flags and rebuilds the record for a data or a remote frame.
    void buildRecord(bool remote);
    // The record sent on each transmission.
    const tvCANMsgBufCfg& getRecord() const { return record; }

public slots:
    void transmit() override;

protected:
    // Skips sending while the controller rests after a transmission found no free message buffer.
    void transmitTimed() override;

private:
    // The record's length and extended-identifier byte; null unless it holds a transmit frame.
    quint8* controlByte();
    // True when a message buffer took the record.
    bool send();

    tvCANMsgBufCfg record{};
    std::array<quint8, kMaxBytes> data{};
};
