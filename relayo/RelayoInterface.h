#pragma once

#include "relayo/BufferedStreamReader.h"
#include "relayo/DeviceFrame.h"
#include "relayo/RelayoCom.h"
#include "relayo/RelayoExport.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

class AbstractStream;
class ComStreamReaderThread;
class TcpStream;
namespace relayo {
class StreamClock;
}

// One connection to the network device: numbers and frames requests, makes one exchange per
// request on a fresh TCP connection, turns status replies into result codes and copies reply
// fields into the caller's records. Results are the COM_ codes; any other value is the status
// word of the device's status reply. Used by one thread at a time.
class RELAYO_EXPORT RelayoInterface {
public:
    static constexpr int ReplyTimeoutMs = 1000;
    static constexpr int MacTimeoutMs = 1000;
    static constexpr int NicConfigTimeoutMs = 4000;

    RelayoInterface(std::unique_ptr<AbstractStream> stream, relayo::StreamClock& clock);
    virtual ~RelayoInterface();
    RelayoInterface(const RelayoInterface&) = delete;
    RelayoInterface& operator=(const RelayoInterface&) = delete;

    // A null output gives COM_NULL_OUTPUT before anything is sent.
    virtual int GetVersion(uint8_t* version);
    // Payload byte 0, byte 1, bytes 4-7 least significant byte first, bytes 8-11 not 0; each
    // output optional.
    virtual int GetConnectedHw(uint8_t* kind, int* count, uint8_t* id, bool* flag);
    virtual int LockHw(int value);
    virtual int UnlockHw(int value);
    // Not supported by a connection without a TFTP path.
    virtual int Download(int unused, const uint8_t* image, int length);
    virtual int Download_FPGA(int unused, const uint8_t* image, int length);
    virtual int SendTransferControl(uint16_t value);
    virtual int GetHwConfig(COM_HwConfig* config);
    virtual int GetSwConfig(COM_SwConfig* config);
    virtual int GetFPGAConfig(COM_FpgaConfig* config);
    virtual int AppStart();
    virtual int AppStop();
    virtual int GetStatus(COM_DeviceStatus* status);
    // Stream number = first + 256 * low byte of second. Starting one already started gives
    // COM_STREAM_STARTED and sends nothing.
    virtual int StreamStart(int first, int second);
    virtual int StreamStop(int first, int second);
    // Sends nothing: hands out up to *count queued records and sets *count to their number.
    virtual int StreamReceive(int first, int second, COM_StreamRecord* records, int* count);
    virtual int ChangeSignal(uint32_t id, int unused, int length, const uint8_t* bytes);
    virtual int ChangePDU(uint32_t id, int unused, int length, const uint8_t* bytes);
    virtual int ChangeControl(uint32_t id, int unused, int length, const uint8_t* bytes);
    virtual int ChangeMsg(int kind, int second, uint16_t value, uint8_t byteValue, int length, const uint8_t* bytes);
    virtual int GetRBSStatus(COM_RbsStatus* status);
    virtual int RBSEcuControl(int first, int second, int value, int flag);
    virtual int RBSEcuFullControl(int value, int flag);
    virtual int TimeStamp(uint64_t* timeStamp);
    // 16 characters, not terminated.
    virtual int VersionString(char* text);
    virtual int RbsManipulation(const COM_RbsManipulationData& data);
    virtual int GetRbsManipulationActive(uint8_t* active);
    virtual int StartRbsManipulation();
    virtual int StartRbsManipulationCyclic();
    virtual int StopRbsManipulation();
    virtual int SaveRbsManipulation();
    virtual int DeleteRbsManipulation();
    virtual std::unique_ptr<ComStreamReaderThread> CreateStreamReader(uint16_t stream) = 0;
    // The local IPv4 address as the socket API stores it.
    virtual unsigned int GetSourceIP() = 0;

    // The serial output is required.
    int GetSerial(uint64_t* serial);
    int GetMac(COM_MacAddress* mac);
    int SetSerial(uint64_t serial);
    int SetMac(const COM_MacAddress& mac);
    int GetNicConfig(COM_NicConfig* config);
    int SetNicConfig(const COM_NicConfig& config);

    // One exchange on a fresh connection: the request written, then the window searched for the
    // reply of the same command and sequence number until the time-out.
    bool Transact(const Packet& request, Packet& reply, int timeoutMs);
    int SendCommand(uint8_t group, uint8_t code);
    int SendByteCommand(uint8_t code, uint8_t value);
    int SendWordCommand(uint16_t value, uint8_t group, uint8_t code);
    // A payload longer than a frame can carry is refused with COM_NULL_OUTPUT, nothing sent.
    int SendDataCommand(uint8_t group, uint8_t code, int length, const uint8_t* bytes);

    uint8_t Sequence() const { return sequence_; }
    // The reader of a started stream, else null.
    ComStreamReaderThread* StreamReader(uint16_t stream) const;

protected:
    AbstractStream* Stream() const { return stream_.get(); }
    relayo::StreamClock& Clock() const { return *clock_; }

private:
    // The result of one request by the status rule; with reply payload bytes to copy, the reply
    // is left in reply and -1 returned.
    int Exchange(uint8_t group, uint8_t code, std::span<const uint8_t> payload, int timeoutMs, Packet& reply);
    // A request whose answer is only the status rule.
    int Command(uint8_t group, uint8_t code, std::span<const uint8_t> payload);
    // A request whose data reply is copied by decode (false: too short to read).
    template <typename Decode>
    int Query(uint8_t group, uint8_t code, int timeoutMs, Decode decode);
    int Change(uint8_t code, uint32_t id, uint16_t count, int length, const uint8_t* bytes);
    // Drops the window up to the next start marker when it is full without the awaited reply.
    void DropJunk(const uint8_t* window, int held);

    std::unique_ptr<AbstractStream> stream_;
    BufferedStreamReader reader_;
    uint8_t sequence_ = 0;
    int timeoutMs_ = ReplyTimeoutMs;
    std::map<uint16_t, std::unique_ptr<ComStreamReaderThread>> streams_;
    relayo::StreamClock* clock_;
};

// The device over TCP, with image downloads by TFTP and UDP stream readers.
class RELAYO_EXPORT TcpRelayoInterface : public RelayoInterface {
public:
    static constexpr const char* RemoteImageName = "IMAGE.S19";

    // Makes one bounded connection attempt to learn the local address; an unreachable device
    // still gives a usable object whose commands answer COM_NO_REPLY.
    TcpRelayoInterface(const char* host, unsigned short port);
    TcpRelayoInterface(const char* host, unsigned short port, relayo::StreamClock& clock);
    ~TcpRelayoInterface() override;

    // TFTP write of the image as "IMAGE.S19" to port 69 (firmware) or 79 (FPGA): 0 or COM_FAILED.
    int Download(int unused, const uint8_t* image, int length) override;
    int Download_FPGA(int unused, const uint8_t* image, int length) override;
    // A reader on local port = TCP port + stream number.
    std::unique_ptr<ComStreamReaderThread> CreateStreamReader(uint16_t stream) override;
    unsigned int GetSourceIP() override;

private:
    int Put(unsigned short port, const uint8_t* image, int length);

    std::string host_;
    unsigned short port_;
    std::string localAddress_;
    TcpStream* tcp_;
};
