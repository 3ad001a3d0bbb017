#pragma once

#include "cardapi/api/tvBase.h"
#include "plugins/vantrixhw/transmit/TransmitBufferBase.h"

#include <array>

// A FlexRay frame. At a measurement's start it configures a transmit message buffer of its
// controller on the card; while it runs, changes of id, length and flags reconfigure that buffer,
// and each transmission hands the payload to the card.
class TransmitBufferFR : public TransmitBufferBase {
    Q_OBJECT
public:
    // The payload capacity in 16-bit words, and the longest length taken.
    static constexpr int kMaxWords = 127;

    TransmitBufferFR(TransmitBufferList* owner, QObject* parent);
    ~TransmitBufferFR() override;

    // Refused for a configured static-segment frame; otherwise, while configured, only when the
    // card takes the new message buffer configuration.
    void setId(quint32 id) override;
    // Taken at most kMaxWords; refused as setId is.
    void setLength(quint8 length) override;
    QString getText() override;
    // -1 for a buffer that is not valid, -2 when the card refuses its message buffer.
    int activate(int mode) override;
    void deactivate() override;
    // The first `length` words, each low byte first.
    QByteArray getPayload() override;
    // Fills the words from the first one on, at most kMaxWords; the length stays.
    void setPayload(QByteArray payload) override;
    // Always taken; while configured, also sent to the card.
    void setFlags(quint32 flags) override;
    void save(QDomElement& element) override;
    void load(const QDomElement& element) override;
    // Outside the static segment a frame is neither a sync nor a startup frame.
    void setStaticSegment(bool inStaticSegment) override;

    // tvChannelA 1, tvChannelB 2, tvChannelBoth 3.
    int getChannel() const { return channel; }
    void setChannel(int value) { channel = value; }
    // The message buffer configured on the card; 0 for none.
    quint32 getMessageBufferId() const { return messageBufferId; }

public slots:
    void transmit() override;

private:
    // The message buffer record from the current values.
    tvMsgBufCfg buildRecord();
    // Sends `record` to the card as the configured buffer's new configuration; false (logged)
    // when the card refuses it.
    bool reconfigure();
    // Whether a new value of the frame word's field may be taken: always while no message buffer
    // is configured; else refused (logged) for a static-segment frame, and otherwise sent to the
    // card with `record` holding it, and taken when the card takes it.
    bool mayTake(const char* operation, uint32_t mask, int shift, uint32_t value);

    tvMsgBufCfg record{};
    int channel = tvChannelBoth;
    quint32 messageBufferId = 0;
    std::array<quint16, kMaxWords> payload{};
};
