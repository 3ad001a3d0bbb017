/*
 * Turns each call into a framed request, sends it to the device and translates the answer into a
 * result code and filled-in output records. Setters go through Command and getters through Query;
 * both rest on Exchange, which numbers the request, and on Transact, which opens the connection,
 * writes, polls for the matching frame and closes again. Getters hand Query a decoder that copies
 * the payload. Started streams live in a map of readers, so StreamReceive is served from there
 * without an exchange. The TCP class supplies the stream, the UDP readers and the TFTP downloads.
 * Sequence number, reader and map are unlocked shared state.
 */
#include "relayo/RelayoInterface.h"

#include "relayo/ComStreamReaderThread.h"
#include "relayo/ReplyDecoding.h"
#include "relayo/StreamClock.h"
#include "relayo/TcpStream.h"
#include "relayo/TftpClient.h"
#include "relayo/TftpPorts.h"
#include "relayo/UdpStream.h"

#include <array>
#include <chrono>
#include <cstring>
#include <vector>

using namespace relayo::frame;
using namespace std::chrono_literals;

namespace {

// Command groups and codes of the device.
namespace Cmd {
constexpr uint8_t Device = 0x00, Identity = 0x01, Transfer = 0x02, Config = 0x03, App = 0x05;
constexpr uint8_t Stream = 0x81, Change = 0x82, Rbs = 0x83;
} // namespace Cmd

// Packs two numbers into one key: first 5 and second 2 give 5 + 512 = 517. Only second is masked,
// so a first above 255 carries into the upper byte: 256 and 0 give the same key as 0 and 1.
constexpr uint16_t StreamNumber(int first, int second)
{
    return uint16_t(first + 256 * (second & 0xFF));
}

} // namespace

// The reader borrows the stream that stream_ owns, so stream_ must stay declared before reader_:
// it is then built first and destroyed last. The clock is kept as a pointer and must outlive this
// object.
RelayoInterface::RelayoInterface(std::unique_ptr<AbstractStream> stream, relayo::StreamClock& clock)
    : stream_(std::move(stream)), reader_(stream_.get()), clock_(&clock)
{
}

// Defined here because the header only forward-declares the stream and reader classes, and
// unique_ptr needs the complete types to delete them.
RelayoInterface::~RelayoInterface() = default;

// The map keeps ownership; the pointer is valid until StreamStop erases the entry or this object
// is destroyed.
ComStreamReaderThread* RelayoInterface::StreamReader(uint16_t stream) const
{
    const auto it = streams_.find(stream);
    return it == streams_.end() ? nullptr : it->second.get();
}

// Polls until a frame with the request's group and masked code turns up or the deadline passes.
// The time-out counts from after the write, so connecting and writing are not part of it. On
// false, reply is left untouched.
bool RelayoInterface::Transact(const Packet& request, Packet& reply, int timeoutMs)
{
    // Group and code are read from the raw bytes next, so a shorter packet must be refused first.
    if (request.Length() < MinLength)
        return false;
    const uint8_t group = request.Data()[GroupAt];
    const uint8_t code = request.Data()[CodeAt] & CodeMask;
    // Bytes left from an earlier exchange (a reply that came after its time-out) are no answer
    // to this request. Replies are told apart by group and code only: devices need not echo the
    // sequence byte, and a fresh connection carries no reply of an earlier request.
    reader_.Clear();
    // Every return from here on must call TearDown, or the next request would not begin on a fresh
    // connection.
    stream_->Startup();
    if (stream_->Write(request.Data(), request.Length()) != request.Length()) {
        stream_->TearDown();
        return false;
    }
    std::array<uint8_t, BufferedStreamReader::WindowSize> work;
    const auto deadline = clock_->Now() + std::chrono::milliseconds(timeoutMs);
    while (clock_->Now() < deadline) {
        // The bytes stay in the reader until Erase, so a frame that arrives in pieces is searched
        // again from its beginning on the next pass.
        const int held = reader_.Read(work.data(), int(work.size()), false);
        const int at = FindFrame(held, work.data(), group, code);
        if (at >= 0) {
            const int length = LengthAt(work.data() + at, held - at);
            // Erase takes the last index inclusively: a frame at 3 with length 12 removes bytes 0
            // to 14, the leading junk included. The reply is still intact afterwards because it is
            // copied from work, not from the reader.
            reader_.Erase(0, at + length - 1);
            reply.Assign(work.data() + at, length);
            stream_->TearDown();
            return true;
        }
        // A full window has no room for more input, so waiting could not complete a frame.
        // Something must be dropped before the next read, and no sleep is needed.
        if (held == BufferedStreamReader::WindowSize) {
            DropJunk(work.data(), held);
            continue;
        }
        clock_->SleepFor(1ms);
    }
    stream_->TearDown();
    return false;
}

// The search starts at index 1 to pass over a marker at index 0, which has already failed to give
// the reply. With the next marker at 40, bytes 0 to 39 go and the marker itself stays.
void RelayoInterface::DropJunk(const uint8_t* window, int held)
{
    reader_.Erase(0, NextStartMarker(window, held, 1) - 1);
}

// Returns a code or the device's status word when the request is settled, and -1 when a data reply
// is waiting in reply. Callers test only the sign, so codes and status words must not be negative.
int RelayoInterface::Exchange(uint8_t group, uint8_t code, std::span<const uint8_t> payload, int timeoutMs,
                              Packet& reply)
{
    Packet request;
    if (!request.Build(group, code, uint8_t(sequence_ + 1), payload))
        return COM_NULL_OUTPUT;
    // Advances only once the packet is built, so a refused payload uses up no number, while a
    // request without a reply does. After 255 comes 0.
    ++sequence_;
    if (!Transact(request, reply, timeoutMs))
        return COM_NO_REPLY;
    if (IsStatusReply(reply))
        return GetReplyStatus(reply);
    return -1;
}

// A data reply also counts as success here; its payload is ignored.
int RelayoInterface::Command(uint8_t group, uint8_t code, std::span<const uint8_t> payload)
{
    Packet reply;
    const int result = Exchange(group, code, payload, timeoutMs_, reply);
    return result < 0 ? COM_OK : result;
}

// Sends an empty payload and passes the reply's payload to decode. A status reply ends the query
// before decode runs, so the outputs keep their values then too.
template <typename Decode>
int RelayoInterface::Query(uint8_t group, uint8_t code, int timeoutMs, Decode decode)
{
    Packet reply;
    const int result = Exchange(group, code, {}, timeoutMs, reply);
    if (result >= 0)
        return result;
    // A reply too short for its command counts as none; the outputs stay as they were.
    return decode(reply.Payload()) ? COM_OK : COM_NO_REPLY;
}

int RelayoInterface::SendCommand(uint8_t group, uint8_t code)
{
    return Command(group, code, {});
}

// The value travels as the first of two bytes, the second being 0, and always in the Device group.
int RelayoInterface::SendByteCommand(uint8_t code, uint8_t value)
{
    const uint8_t payload[2] = {value, 0};
    return Command(Cmd::Device, code, payload);
}

int RelayoInterface::SendWordCommand(uint16_t value, uint8_t group, uint8_t code)
{
    uint8_t payload[2];
    PutU16(payload, value);
    return Command(group, code, payload);
}

// The length is checked before the cast to size_t, which would turn a negative one into a huge
// span. A null pointer is accepted with length 0.
int RelayoInterface::SendDataCommand(uint8_t group, uint8_t code, int length, const uint8_t* bytes)
{
    if (length < 0 || length > MaxPayload || (length > 0 && !bytes))
        return COM_NULL_OUTPUT;
    return Command(group, code, {bytes, size_t(length)});
}

int RelayoInterface::GetVersion(uint8_t* version)
{
    if (!version)
        return COM_NULL_OUTPUT;
    return Query(Cmd::Device, 1, timeoutMs_, [&](auto p) { return relayo::reply::Version(p, version); });
}

// With all outputs null the exchange still takes place, and the result tells whether the device
// answered.
int RelayoInterface::GetConnectedHw(uint8_t* kind, int* count, uint8_t* id, bool* flag)
{
    return Query(Cmd::Device, 2, timeoutMs_,
                 [&](auto p) { return relayo::reply::ConnectedHw(p, kind, count, id, flag); });
}

// Only the low byte is sent, so 256 goes out as 0; UnlockHw does the same.
int RelayoInterface::LockHw(int value)
{
    return SendByteCommand(5, uint8_t(value));
}

int RelayoInterface::UnlockHw(int value)
{
    return SendByteCommand(6, uint8_t(value));
}

int RelayoInterface::Download(int, const uint8_t*, int)
{
    return COM_NOT_SUPPORTED;
}

int RelayoInterface::Download_FPGA(int, const uint8_t*, int)
{
    return COM_NOT_SUPPORTED;
}

int RelayoInterface::SendTransferControl(uint16_t value)
{
    return SendWordCommand(value, Cmd::Transfer, 16);
}

int RelayoInterface::GetSerial(uint64_t* serial)
{
    if (!serial)
        return COM_NULL_OUTPUT;
    return Query(Cmd::Identity, 6, timeoutMs_, [&](auto p) { return relayo::reply::Value64(p, serial); });
}

int RelayoInterface::GetMac(COM_MacAddress* mac)
{
    return Query(Cmd::Identity, 7, MacTimeoutMs, [&](auto p) { return relayo::reply::Mac(p, mac); });
}

// The number is split into halves by PutU64Halves, the counterpart of the U64Halves that
// GetSerial's decoder uses.
int RelayoInterface::SetSerial(uint64_t serial)
{
    uint8_t payload[8];
    PutU64Halves(payload, serial);
    return Command(Cmd::Identity, 9, payload);
}

int RelayoInterface::SetMac(const COM_MacAddress& mac)
{
    return Command(Cmd::Identity, 10, mac.bytes);
}

int RelayoInterface::GetNicConfig(COM_NicConfig* config)
{
    return Query(Cmd::Identity, 12, NicConfigTimeoutMs, [&](auto p) { return relayo::reply::NicConfig(p, config); });
}

int RelayoInterface::SetNicConfig(const COM_NicConfig& config)
{
    return Command(Cmd::Identity, 13, config.bytes);
}

int RelayoInterface::GetHwConfig(COM_HwConfig* config)
{
    return Query(Cmd::Config, 1, timeoutMs_, [&](auto p) { return relayo::reply::HwConfig(p, config); });
}

int RelayoInterface::GetSwConfig(COM_SwConfig* config)
{
    return Query(Cmd::Config, 5, timeoutMs_, [&](auto p) { return relayo::reply::SwConfig(p, config); });
}

int RelayoInterface::GetFPGAConfig(COM_FpgaConfig* config)
{
    return Query(Cmd::Config, 6, timeoutMs_, [&](auto p) { return relayo::reply::FpgaConfig(p, config); });
}

int RelayoInterface::AppStart()
{
    return SendCommand(Cmd::App, 2);
}

int RelayoInterface::AppStop()
{
    return SendCommand(Cmd::App, 3);
}

int RelayoInterface::GetStatus(COM_DeviceStatus* status)
{
    return Query(Cmd::App, 7, timeoutMs_, [&](auto p) { return relayo::reply::DeviceStatus(p, status); });
}

// The payload is the stream number in bytes 0-1 and this host's address in bytes 2-5.
int RelayoInterface::StreamStart(int first, int second)
{
    const uint16_t number = StreamNumber(first, second);
    if (streams_.count(number))
        return COM_STREAM_STARTED;
    uint8_t payload[6];
    PutU16(payload, number);
    // The address as the socket API stores it, most significant byte first: the device reads the
    // octets in reverse order.
    PutU32(payload + 2, GetSourceIP());
    // The reader is made only after the device accepts, so the map holds just started streams.
    // StreamReceive uses an entry without a null check, so CreateStreamReader must return a real
    // reader.
    const int result = SendDataCommand(Cmd::Stream, 1, sizeof payload, payload);
    if (result == COM_OK)
        streams_[number] = CreateStreamReader(number);
    return result;
}

// Sent even for a number not in the map. If the device does not confirm, the reader stays, so
// queued records can still be fetched and the stop repeated.
int RelayoInterface::StreamStop(int first, int second)
{
    const uint16_t number = StreamNumber(first, second);
    const int result = SendWordCommand(number, Cmd::Stream, 2);
    if (result == COM_OK)
        streams_.erase(number);
    return result;
}

// On input *count is the room in records, on output the number delivered. A null records is
// accepted only when *count is 0 or less.
int RelayoInterface::StreamReceive(int first, int second, COM_StreamRecord* records, int* count)
{
    if (!count)
        return COM_NO_STREAM;
    const auto it = streams_.find(StreamNumber(first, second));
    if (it == streams_.end() || (*count > 0 && !records))
        return COM_NO_STREAM;
    *count = it->second->Pop(*count, records);
    return COM_OK;
}

// Layout: id in bytes 0-3, count in 4-5, zeros in 6-7, then the data. The limit of MaxPayload - 9
// leaves room for the 8 header bytes and one byte of padding.
int RelayoInterface::Change(uint8_t code, uint32_t id, uint16_t count, int length, const uint8_t* bytes)
{
    if (length < 0 || length > MaxPayload - 9 || (length > 0 && !bytes))
        return COM_NULL_OUTPUT;
    // Rounds the total up to an even size: 3 data bytes give 12 & ~1 = 12, one of them padding,
    // and 4 give 13 & ~1 = 12 with none.
    std::vector<uint8_t> payload(size_t((length + 8 + 1) & ~1), 0);
    PutU32(payload.data(), id);
    PutU16(payload.data() + 4, count);
    if (length > 0)
        std::memcpy(payload.data() + 8, bytes, size_t(length));
    return Command(Cmd::Change, code, payload);
}

// The second parameter is ignored. Three data bytes are announced as count 24.
int RelayoInterface::ChangeSignal(uint32_t id, int, int length, const uint8_t* bytes)
{
    // The signal's size goes in bits.
    return Change(1, id, uint16_t(length * 8), length, bytes);
}

// Unlike ChangeSignal, the count is in bytes; ChangeControl follows the same rule.
int RelayoInterface::ChangePDU(uint32_t id, int, int length, const uint8_t* bytes)
{
    return Change(2, id, uint16_t(length), length, bytes);
}

int RelayoInterface::ChangeControl(uint32_t id, int, int length, const uint8_t* bytes)
{
    return Change(4, id, uint16_t(length), length, bytes);
}

// Has its own 8-byte header and no padding, so 3 data bytes make an 11-byte payload. The kind
// doubles as the low part of the number in bytes 0-1.
int RelayoInterface::ChangeMsg(int kind, int second, uint16_t value, uint8_t byteValue, int length,
                               const uint8_t* bytes)
{
    if (length < 0 || length > MaxPayload - 8 || (length > 0 && !bytes))
        return COM_NULL_OUTPUT;
    std::vector<uint8_t> payload(size_t(length + 8), 0);
    PutU16(payload.data(), StreamNumber(kind, second));
    PutU16(payload.data() + 2, uint16_t(length));
    // The kind decides where value goes: bytes 4-5 for kind 1, with byteValue in 6, or bytes 6-7
    // for kind 2, where byteValue is not sent. For other kinds these bytes stay 0.
    if (kind == 1) {
        PutU16(payload.data() + 4, value);
        payload[6] = byteValue;
    } else if (kind == 2) {
        PutU16(payload.data() + 6, value);
    }
    if (length > 0)
        std::memcpy(payload.data() + 8, bytes, size_t(length));
    return Command(Cmd::Change, 3, payload);
}

int RelayoInterface::GetRBSStatus(COM_RbsStatus* status)
{
    return Query(Cmd::Rbs, 1, timeoutMs_, [&](auto p) { return relayo::reply::RbsStatus(p, status); });
}

// Only bit 0 of flag counts, so 2 is sent as 0 and 3 as 1.
int RelayoInterface::RBSEcuControl(int first, int second, int value, int flag)
{
    uint8_t payload[4];
    PutU16(payload, StreamNumber(first, second));
    payload[2] = uint8_t(value);
    payload[3] = uint8_t(flag & 1);
    return Command(Cmd::Rbs, 3, payload);
}

int RelayoInterface::RBSEcuFullControl(int value, int flag)
{
    const uint8_t payload[2] = {uint8_t(value), uint8_t(flag & 1)};
    return Command(Cmd::Rbs, 4, payload);
}

int RelayoInterface::TimeStamp(uint64_t* timeStamp)
{
    return Query(Cmd::Rbs, 5, timeoutMs_, [&](auto p) { return relayo::reply::Value64(p, timeStamp); });
}

int RelayoInterface::VersionString(char* text)
{
    return Query(Cmd::Rbs, 6, timeoutMs_, [&](auto p) { return relayo::reply::VersionString(p, text); });
}

// The fields are packed one by one rather than copied as a struct, so compiler padding never
// reaches the device.
int RelayoInterface::RbsManipulation(const COM_RbsManipulationData& data)
{
    uint8_t payload[relayo::request::RbsManipulationSize];
    relayo::request::PackRbsManipulation(data, payload);
    return Command(Cmd::Rbs, 2, payload);
}

int RelayoInterface::GetRbsManipulationActive(uint8_t* active)
{
    return Query(Cmd::Rbs, 7, timeoutMs_, [&](auto p) { return relayo::reply::ManipulationActive(p, active); });
}

int RelayoInterface::StartRbsManipulation()
{
    return SendCommand(Cmd::Rbs, 8);
}

int RelayoInterface::StartRbsManipulationCyclic()
{
    return SendCommand(Cmd::Rbs, 9);
}

int RelayoInterface::StopRbsManipulation()
{
    return SendCommand(Cmd::Rbs, 10);
}

int RelayoInterface::SaveRbsManipulation()
{
    return SendCommand(Cmd::Rbs, 11);
}

int RelayoInterface::DeleteRbsManipulation()
{
    return SendCommand(Cmd::Rbs, 12);
}

TcpRelayoInterface::TcpRelayoInterface(const char* host, unsigned short port)
    : TcpRelayoInterface(host, port, relayo::SystemStreamClock())
{
}

// The base owns the stream and is built before the members, so Stream() is already valid when tcp_
// is set. The cast holds because the stream passed to the base is a TcpStream.
TcpRelayoInterface::TcpRelayoInterface(const char* host, unsigned short port, relayo::StreamClock& clock)
    : RelayoInterface(std::make_unique<TcpStream>(host, short(port), nullptr, 0, 0, clock), clock),
      host_(host ? host : ""),
      port_(port),
      tcp_(static_cast<TcpStream*>(Stream()))
{
}

TcpRelayoInterface::~TcpRelayoInterface() = default;

// Uses a TFTP client of its own, so neither the command connection nor the sequence number is
// involved.
int TcpRelayoInterface::Put(unsigned short port, const uint8_t* image, int length)
{
    if (length < 0 || (length > 0 && !image))
        return COM_NULL_OUTPUT;
    // Gives the client a valid address to point at when an empty image comes with a null pointer.
    static const uint8_t none = 0;
    TFTP::Client client(host_.c_str(), short(port), nullptr, 0, Clock());
    return client.Put(image ? image : &none, unsigned(length), RemoteImageName) == 0 ? COM_OK : COM_FAILED;
}

int TcpRelayoInterface::Download(int, const uint8_t* image, int length)
{
    return Put(relayo::FirmwareTftpPortInUse(), image, length);
}

int TcpRelayoInterface::Download_FPGA(int, const uint8_t* image, int length)
{
    return Put(relayo::FpgaTftpPortInUse(), image, length);
}

// With TCP port 4000, stream 517 is received on local port 4517. The sum is cut to 16 bits, so it
// wraps past 65535.
std::unique_ptr<ComStreamReaderThread> TcpRelayoInterface::CreateStreamReader(uint16_t stream)
{
    // The reader's thread waits on its own, so its stream keeps the system clock.
    return std::make_unique<ComStreamReaderThread>(std::make_unique<UdpStream>(
        host_.c_str(), short(port_), "", uint16_t(port_ + stream), 1000u, relayo::SystemStreamClock()));
}

unsigned int TcpRelayoInterface::GetSourceIP()
{
    return tcp_->GetSourceIP();
}
