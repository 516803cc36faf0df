#pragma once
// The EA link for terminals on other machines: the same 16-byte records inside TLS 1.3 over
// TCP. Every terminal machine presents a client certificate that the desk signed
// (platform/linkcerts.h) and may speak only for the EA IDs it was enrolled with.
//
// The desk's end takes the TLS connections on I/O threads of its own: handshakes and the
// machine's checks never run on the thread of the handlers. Each authenticated connection is
// then adopted by the desk's link server, whose I/O lanes read, decrypt and check its records
// and write its answers; the records are served, one in flight per connection, exactly as
// those of a local EA.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/ealink.h"
#include "platform/linkcerts.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace quorvel {

// "host:port" or "[v6]:port"; false when it does not parse (port 0..65535).
bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port);

// The messages whose WParam names an EA; for these `id` is set and true is returned.
bool ClaimedEaId(const TMessage& m, int32_t& id);

// Collects the bytes of a stream into 16-byte records.
class RecordFramer {
public:
    // Takes bytes up to the end of the current record; returns how many it took.
    size_t Feed(const unsigned char* data, size_t size);
    bool Complete() const { return m_have == sizeof m_buf; }
    // The complete record; the framer starts the next one.
    TMessage Take();
    // Bytes of an incomplete record.
    unsigned Partial() const { return m_have; }

private:
    unsigned char m_buf[16];
    unsigned m_have = 0;
};

// Whether a record may pass for a machine enrolled with `ids`; on false `claimed` is the EA
// ID the record named.
bool MayClaim(const TMessage& m, const EaIdRanges& ids, int32_t& claimed);

// What the remote link tells the operator: a refusal of one of five kinds, each with a budget
// of its own, trouble with LinkMachines.ini, or the count of refusals not told one by one.
enum class RemoteNotice : uint8_t {
    Handshake, // a connection that failed or did not finish its TLS handshake
    Standing,  // a machine not enrolled, revoked, or with a replaced certificate
    Claim,     // a record claiming another machine's EA
    Capacity,  // a connection over a cap, or with no descriptor left for it
    Stream,    // an enrolled machine's stream that broke (not TLS, cut in a record)
    Machines,  // LinkMachines.ini was not read, or is read again: told once each time
    Counts,    // the refusals of each kind that were not told one by one
};

class RemoteLinkServer {
public:
    // Every refusal is told through `log`, from an I/O thread (or from the thread that calls
    // Close or Refused), at most kLogsPerMinute a minute of each kind; the rest are counted and
    // told in one line at the minute's end and at Close.
    using Log = std::function<void(RemoteNotice, const std::string&)>;
    // Takes an authenticated connection and its machine, from an I/O thread of the remote link;
    // the desk adopts it into its link server (LinkServer::Adopt, on the serving thread).
    using Handoff = std::function<void(std::unique_ptr<LinkTransport>, std::shared_ptr<const RemoteMachine>)>;

    // `deskDir` holds the credentials and the enrolled machines.
    RemoteLinkServer(std::string deskDir, Handoff handoff, Log log);
    ~RemoteLinkServer();
    RemoteLinkServer(const RemoteLinkServer&) = delete;
    RemoteLinkServer& operator=(const RemoteLinkServer&) = delete;

    // Loads (or at the first start creates) the desk's credentials, reads LinkMachines.ini,
    // binds host:port and starts the I/O threads. Throws LinkError with the reason (a
    // LinkMachines.ini that is not read among them). The cap of handshakes follows the
    // open-files limit in force.
    void Listen(const std::string& hostPort);
    // Stops taking connections (those handed over stay with the link server) and tells the
    // count of the refusals not told one by one.
    void Close();
    // Tells a refusal made elsewhere (the desk that does not adopt a connection), within the
    // budget of its kind. Any thread.
    void Refused(RemoteNotice kind, const std::string& text);

    uint16_t Port() const { return m_port; }
    const std::string& Fingerprint() const { return m_fingerprint; }
    bool CreatedCredentials() const { return m_created; }
    // Connections in their handshake now.
    size_t HandshakeCount() const { return m_open.load(); }
    // At most this many connections are in their handshake, each I/O thread taking its share.
    // Beyond its share a new connection takes the place of the one that has waited longest in
    // its thread, which is closed.
    size_t MaxHandshakes() const { return m_maxHandshakes; }
    // Connections that found no descriptor left when they were to be accepted (each one
    // pauses its thread's accepting for kAcceptPause).
    uint64_t DescriptorShortfalls() const { return m_shortfalls.load(); }

    // A handshake not finished within this time is given up.
    void SetHandshakeTimeout(int ms) { m_handshakeMs = ms; }
    static constexpr int kLanes = 2;
    // The handshakes take at most an eighth of the open-files limit in force at Listen, and
    // 8 to 4,096 of them: the desk's own link takes half of the limit, its files the rest.
    static constexpr size_t kHandshakeShareOfFiles = 8;
    static constexpr size_t kMinHandshakes = 8;
    static constexpr size_t kMaxHandshakes = 4096;
    // Unfinished handshakes from one address beyond this many are closed at once.
    static constexpr int kHandshakesPerAddress = 32;
    // A machine keeps at most this many connections open per EA ID it was enrolled with.
    static constexpr uint64_t kConnectionsPerEaId = 4;
    // When no descriptor is left, a thread stops accepting for this long.
    static constexpr std::chrono::milliseconds kAcceptPause{100};
    // At most this many refusals of each kind are told per minute.
    static constexpr int kLogsPerMinute = 30;

    class Teller;
    struct Handed;

private:
    struct Lane;
    struct Conn;
    struct HandedEntry {
        std::string name, serial, who;
        std::weak_ptr<Handed> handed;
        bool cut = false;
    };
    void Run(Lane& lane);
    // Reads LinkMachines.ini again when it changed, or when the last read failed; a machine
    // revoked meanwhile loses the connections it has open. A read that fails keeps the list
    // read before and is told once.
    void CheckMachines();
    std::shared_ptr<const std::vector<EnrolledMachine>> Machines();
    // Counts an unfinished handshake from `host`; false when it has its share already.
    bool TakeAddressSlot(const std::string& host);
    void FreeAddressSlot(const std::string& host);

    std::string m_dir;
    Handoff m_handoff;
    std::shared_ptr<Teller> m_teller;
    SSL_CTX* m_ctx = nullptr;
    int m_listen = -1;
    uint16_t m_port = 0;
    int m_handshakeMs = 5000;
    size_t m_maxHandshakes = kMaxHandshakes;
    std::string m_fingerprint;
    bool m_created = false;
    std::atomic<size_t> m_open{0};
    std::atomic<uint64_t> m_shortfalls{0};
    std::vector<std::unique_ptr<Lane>> m_lanes;
    std::mutex m_handedMutex;
    std::vector<HandedEntry> m_handed;
    std::mutex m_machinesMutex; // also held while the file is read: one reader at a time
    std::shared_ptr<const std::vector<EnrolledMachine>> m_machines;
    MachinesFileStamp m_machinesStamp;
    bool m_machinesFailing = false;
    std::mutex m_addressMutex;
    std::unordered_map<std::string, int> m_addressSlots;
};

// A terminal machine's end: a blocking client for tools, tests and the C library.
class RemoteLinkClient {
public:
    RemoteLinkClient() = default;
    ~RemoteLinkClient();
    RemoteLinkClient(const RemoteLinkClient&) = delete;
    RemoteLinkClient& operator=(const RemoteLinkClient&) = delete;

    // Connects to host:port with the machine's file (its certificate, key and the desk's
    // certificate); the desk must present exactly that certificate. False with Error().
    bool Connect(const std::string& hostPort, const std::string& certFile);
    void Disconnect();
    bool Connected() const { return m_ssl != nullptr; }

    // Sends one message and waits for its answer. Throws LinkError when the link breaks.
    int32_t Send(int32_t msg, int32_t wparam, int32_t lparam);
    // The two halves of Send. Throw LinkError when the link breaks.
    void SendRecord(const TMessage& m);
    TMessage ReceiveAnswer();
    // Sends raw bytes inside TLS (for tests of malformed input).
    void SendRaw(const void* data, size_t size);
    const std::string& Error() const { return m_error; }
    int Fd() const { return m_fd; }

private:
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    int m_fd = -1;
    std::string m_error;
};

// An EA's connection to the desk, local (the Unix socket) or remote (TLS), as the tools choose.
class EaConnection {
public:
    // Every later Connect of any EaConnection goes to host:port with the machine's file
    // instead of the socket path it is given.
    static void UseRemote(const std::string& hostPort, const std::string& certFile);
    static bool Remote();

    bool Connect(const std::string& socketPath);
    void Disconnect();
    int32_t Send(int32_t msg, int32_t wparam, int32_t lparam);
    const std::string& Error() const { return m_remote ? m_tls.Error() : m_local.Error(); }
    int Fd() const { return m_remote ? m_tls.Fd() : m_local.Fd(); }

private:
    bool m_remote = false;
    LinkClient m_local;
    RemoteLinkClient m_tls;
};

} // namespace quorvel
