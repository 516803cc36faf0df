/*
 * Carries TLS links between a desk, which serves, and terminal machines, which connect. The server
 * listens on one socket shared by several lane threads, each with its own epoll set. Each lane
 * accepts connections and drives their non-blocking handshakes against deadlines and caps per
 * address, per lane and per machine. A finished handshake is checked against the enrolled-machines
 * list, which is read again when its file changes. Accepted links pass to the handoff callback as
 * TlsTransport objects, and a Handed record lets a later revocation cut them. The client connects
 * with blocking calls and exchanges 16-byte records, and EaConnection picks TLS or the local
 * socket by process-wide settings.
 */
#include "platform/tlslink.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <unordered_map>

#include "platform/files.h"

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;

// errno is read when this is called, so it must come before any call that could change errno.
std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The reason OpenSSL gives for the last failure of this thread, or `fallback`.
std::string SslReason(const std::string& fallback) {
    // Only the oldest queued error is reported; the clear drops the rest so that they do not show
    // up in a later report.
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return fallback;
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// The address of a peer without its port: "127.0.0.1", "[::1]".
std::string HostText(const sockaddr_storage& a) {
    // A family other than IPv4 or IPv6 keeps the "?" and comes out as "[?]".
    char host[INET6_ADDRSTRLEN] = "?";
    if (a.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&a)->sin_addr, host, sizeof host);
        return host;
    }
    if (a.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr, host, sizeof host);
    std::string text = "[";
    text += host;
    text += ']';
    return text;
}

std::string PeerText(const sockaddr_storage& a) {
    uint16_t port = 0;
    // Only IPv4 and IPv6 carry a port; other families report port 0.
    if (a.ss_family == AF_INET) port = ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
    if (a.ss_family == AF_INET6) port = ntohs(reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port);
    return HostText(a) + ":" + std::to_string(port);
}

// Reads index+1 certificates in turn and keeps the last one, freeing each earlier one: index 1
// gives the second certificate in the text. If the text holds fewer, the result is nullptr.
X509* ReadCert(const std::string& pem, int index) {
    BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* x = nullptr;
    for (int i = 0; i <= index; ++i) {
        X509_free(x);
        x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
        if (!x) break;
    }
    BIO_free(b);
    // Parse errors are cleared so that a later SslReason does not report them.
    ERR_clear_error();
    return x;
}

EVP_PKEY* ReadKey(const std::string& pem) {
    BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    ERR_clear_error();
    return k;
}

// The serial as a hexadecimal string, or empty when it cannot be converted; Standing compares it
// with the serial on file.
std::string SerialOf(X509* x) {
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get_serialNumber(x), nullptr);
    if (!bn) return {};
    char* hex = BN_bn2hex(bn);
    std::string s = hex ? hex : "";
    OPENSSL_free(hex);
    BN_free(bn);
    return s;
}

// A name is cut to the 127 characters the buffer holds; a subject without a common name gives an
// empty string.
std::string CommonName(X509* x) {
    char buf[128] = "";
    const int n = X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// A socket BIO that never raises SIGPIPE: a machine or a desk that went away is an error of
// the write, not the end of the process (the C library runs inside other programs' EAs).
int QuietWrite(BIO* b, const char* data, int len) {
    BIO_clear_retry_flags(b);
    // AttachSocket stores the descriptor in the BIO's data as an integer.
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    const ssize_t n = send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
    // Marking would-block as a retry lets SSL_get_error report WANT_WRITE instead of a failure.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
    return static_cast<int>(n);
}

int QuietRead(BIO* b, char* out, int len) {
    BIO_clear_retry_flags(b);
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
    const ssize_t n = recv(fd, out, static_cast<size_t>(len), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
    return static_cast<int>(n);
}

// Flush succeeds because send leaves nothing buffered in the BIO; every other control reports 0.
long QuietCtrl(BIO*, int cmd, long, void*) {
    return cmd == BIO_CTRL_FLUSH || cmd == BIO_CTRL_DUP ? 1 : 0;
}

int QuietCreate(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

// Hands `fd` to `ssl` through the quiet socket BIO; the descriptor stays the caller's.
bool AttachSocket(SSL* ssl, int fd) {
    // The method is built once, on first use, by a function-local static, and is kept for the life
    // of the process.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quorvel socket");
        if (!m) return m;
        BIO_meth_set_write(m, QuietWrite);
        BIO_meth_set_read(m, QuietRead);
        BIO_meth_set_ctrl(m, QuietCtrl);
        BIO_meth_set_create(m, QuietCreate);
        return m;
    }();
    if (!method) return false;
    BIO* b = BIO_new(method);
    if (!b) return false;
    BIO_set_data(b, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    // One BIO serves both directions; the SSL object owns it from here and frees it in SSL_free.
    SSL_set_bio(ssl, b, b);
    return true;
}

// A minute count on the steady clock, used only to tell one budget window from the next.
int64_t Minute() {
    return std::chrono::duration_cast<std::chrono::minutes>(Clock::now().time_since_epoch()).count();
}

} // namespace

// An IPv6 host must be in brackets: "[::1]:7400" gives "::1" and 7400, while "::1:7400" is refused
// because it holds more than one colon.
bool SplitHostPort(const std::string& text, std::string& host, uint16_t& port) {
    std::string h, p;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon) return false;
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
    }
    // At most five digits, and then at most 65535, so "h:99999" and "h:123456" are both refused
    // before any overflow.
    if (h.empty() || p.empty() || p.size() > 5) return false;
    unsigned v = 0;
    for (char c : p) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 65535) return false;
    host = h;
    port = static_cast<uint16_t>(v);
    return true;
}

bool ClaimedEaId(const TMessage& m, int32_t& id) {
    // Only messages whose WParam names an EA carry a claim; MayClaim lets every other message
    // through.
    if (!EAMsg::WParamNamesEA(m.Msg)) return false;
    id = m.WParam;
    return true;
}

bool MayClaim(const TMessage& m, const EaIdRanges& ids, int32_t& claimed) {
    if (!ClaimedEaId(m, claimed)) return true;
    return ids.Contains(claimed);
}

size_t RecordFramer::Feed(const unsigned char* data, size_t size) {
    // Takes only what fits in the free room and returns that count, so the caller feeds the rest
    // after Take.
    const size_t take = std::min<size_t>(size, sizeof m_buf - m_have);
    std::memcpy(m_buf + m_have, data, take);
    m_have += static_cast<unsigned>(take);
    return take;
}

TMessage RecordFramer::Take() {
    // The count is reset before decoding; the bytes stay in the buffer until the next Feed
    // overwrites them.
    m_have = 0;
    return DecodeMessage(m_buf);
}

// ---- the desk's end ---------------------------------------------------------------------------

// Tells the refusals, at most kLogsPerMinute a minute of each kind; shared by the server and
// the transports it handed over (which may outlive it inside the link server). A flood of one
// kind does not hide a refusal of another.
class RemoteLinkServer::Teller {
public:
    explicit Teller(Log log) : m_log(std::move(log)) {}
    // Kinds below kKinds each have their own count per minute, and past the budget they are only
    // counted for the summary. Kinds from Machines on are always logged.
    void Tell(RemoteNotice kind, const std::string& text) {
        std::lock_guard<std::mutex> g(m_mutex);
        Roll(Minute());
        const size_t k = static_cast<size_t>(kind);
        if (k < kKinds) {
            if (m_told[k] >= kLogsPerMinute) {
                ++m_untold[k];
                return;
            }
            ++m_told[k];
        }
        if (m_log) m_log(kind, "Remote link: " + text);
    }
    // At a new minute: the count of the last one.
    void Roll() {
        std::lock_guard<std::mutex> g(m_mutex);
        Roll(Minute());
    }
    // The count now (at shut-down).
    void Flush() {
        std::lock_guard<std::mutex> g(m_mutex);
        Count();
    }

private:
    // The refusal kinds, which have budgets: those before RemoteNotice::Machines.
    static constexpr size_t kKinds = static_cast<size_t>(RemoteNotice::Machines);
    // At a new minute the previous minute's untold counts are logged first, and then each kind's
    // budget starts again from zero.
    void Roll(int64_t minute) {
        if (minute == m_window) return;
        Count();
        m_window = minute;
        for (int& t : m_told) t = 0;
    }
    void Count() {
        // Entries follow RemoteNotice in its order before Machines; a summary reads like "3 failed
        // handshakes, 1 broken streams".
        static constexpr const char* kWhat[kKinds] = {"failed handshakes", "machines not enrolled or revoked",
                                                      "claims of another machine's EA",
                                                      "connections over a cap", "broken streams"};
        std::string text;
        for (size_t k = 0; k < kKinds; ++k) {
            if (m_untold[k] == 0) continue;
            text += (text.empty() ? "" : ", ") + std::to_string(m_untold[k]) + " " + kWhat[k];
            m_untold[k] = 0;
        }
        // The summary goes straight to the log and uses no budget.
        if (!text.empty() && m_log) m_log(RemoteNotice::Counts, "Remote link: not told one by one: " + text);
    }
    Log m_log;
    std::mutex m_mutex;
    int64_t m_window = 0;
    int m_told[kKinds] = {};
    int64_t m_untold[kKinds] = {};
};

// What the server keeps of a connection it handed over: enough to cut it when its machine is
// revoked. The descriptor is shut down only while the transport still owns it.
struct RemoteLinkServer::Handed {
    std::mutex mutex;
    int fd = -1;
    bool open = true;
    // The shutdown happens under the lock that the transport's destructor takes before it closes
    // the descriptor, so a number already closed and given to another socket is never shut down.
    void Cut() {
        std::lock_guard<std::mutex> g(mutex);
        if (open) shutdown(fd, SHUT_RDWR);
    }
    bool Open() {
        std::lock_guard<std::mutex> g(mutex);
        return open;
    }
};

namespace {

// An authenticated TLS connection as the link server's I/O lanes read and write it. Each
// record is checked against the machine's EA IDs as its last byte is read: a record naming
// another machine's EA never reaches the desk, and the connection closes.
class TlsTransport final : public LinkTransport {
public:
    // The transport takes over the descriptor and the SSL object; both are released in its
    // destructor.
    TlsTransport(int fd, SSL* ssl, std::string who, EaIdRanges ids,
                 std::shared_ptr<RemoteLinkServer::Teller> teller,
                 std::shared_ptr<RemoteLinkServer::Handed> handed)
        : m_fd(fd), m_ssl(ssl), m_who(std::move(who)), m_ids(std::move(ids)), m_teller(std::move(teller)),
          m_handed(std::move(handed)) {}
    ~TlsTransport() override {
        {
            // Marked closed before the descriptor is closed, so a Cut that comes later does
            // nothing.
            std::lock_guard<std::mutex> g(m_handed->mutex);
            m_handed->open = false;
        }
        SSL_free(m_ssl);
        close(m_fd);
    }
    int Fd() const override { return m_fd; }
    long Read(void* data, unsigned long size) override {
        ERR_clear_error();
        m_wantsWrite = false;
        // A read takes at most 1 MiB, which also keeps the size within int.
        const int r = SSL_read(m_ssl, data, static_cast<int>(std::min<unsigned long>(size, 1 << 20)));
        if (r > 0) {
            const auto* p = static_cast<const unsigned char*>(data);
            size_t at = 0;
            // Every byte read is fed to the framer; each complete record is checked, and a partial
            // record stays in the framer for the next Read.
            while (at < static_cast<size_t>(r)) {
                at += m_framer.Feed(p + at, static_cast<size_t>(r) - at);
                if (!m_framer.Complete()) continue;
                const TMessage m = m_framer.Take();
                int32_t claimed = 0;
                if (!MayClaim(m, m_ids, claimed)) {
                    m_teller->Tell(RemoteNotice::Claim, m_who + " claimed EA " + std::to_string(claimed) +
                                                            ", which is not one of its EAs (" + m_ids.Text() +
                                                            "); connection closed");
                    // A failing result with EPROTO tells the caller to close, and the data already
                    // read is not returned as read.
                    errno = EPROTO;
                    return -1;
                }
            }
            return r;
        }
        const int err = SSL_get_error(m_ssl, r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            // A read can need a write, for example for TLS messages after the handshake, so the
            // lane is told to wait until the socket can be written.
            m_wantsWrite = err == SSL_ERROR_WANT_WRITE;
            errno = EAGAIN;
            return -1;
        }
        // An orderly close, or an end of the socket with no TLS error queued, reads as the end of
        // the stream.
        if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
            if (m_framer.Partial() > 0)
                m_teller->Tell(RemoteNotice::Stream, m_who + " closed in the middle of a record");
            return 0;
        }
        m_teller->Tell(RemoteNotice::Stream, m_who + " sent what is not TLS: " + SslReason("broken stream") +
                                                 "; connection closed");
        errno = EPROTO;
        return -1;
    }
    long Write(const void* data, unsigned long size) override {
        ERR_clear_error();
        m_wantsWrite = false;
        const int r = SSL_write(m_ssl, data, static_cast<int>(size));
        if (r > 0) return r;
        const int err = SSL_get_error(m_ssl, r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            m_wantsWrite = err == SSL_ERROR_WANT_WRITE;
            errno = EAGAIN;
            return -1;
        }
        // Any other write failure counts as a broken pipe, and its queued errors are dropped.
        ERR_clear_error();
        errno = EPIPE;
        return -1;
    }
    void Shutdown() override { shutdown(m_fd, SHUT_RDWR); }
    // Decrypted bytes inside OpenSSL do not make the socket readable, so the lane must ask here
    // instead of waiting on epoll.
    bool Buffered() const override { return SSL_pending(m_ssl) > 0; }
    bool WantsWrite() const override { return m_wantsWrite; }

private:
    int m_fd;
    SSL* m_ssl;
    std::string m_who;
    EaIdRanges m_ids;
    std::shared_ptr<RemoteLinkServer::Teller> m_teller;
    std::shared_ptr<RemoteLinkServer::Handed> m_handed;
    RecordFramer m_framer;
    bool m_wantsWrite = false;
};

} // namespace

// A connection still in its handshake, owned by its lane. The handover nulls tcp and ssl so that
// the destructor frees nothing the transport now holds.
struct RemoteLinkServer::Conn {
    uint64_t id = 0;
    int tcp = -1;
    SSL* ssl = nullptr;
    std::string peer; // host:port
    std::string host; // the address alone, whose share of the handshakes it takes
    ~Conn() {
        if (ssl) SSL_free(ssl);
        if (tcp >= 0) close(tcp);
    }
};

// One thread's epoll set and its handshakes; the key 0 marks the listening socket, 1 the wake-up,
// and connection ids start at 2.
struct RemoteLinkServer::Lane {
    int epoll = -1, wake = -1;
    std::thread thread;
    std::unordered_map<uint64_t, std::unique_ptr<Conn>> conns;
    // Each deadline is the time of the push plus the same timeout, so appending keeps the order.
    // Entries of connections already dropped stay until they are popped and skipped.
    std::deque<std::pair<Clock::time_point, uint64_t>> handshakes; // in the order of their deadlines
    uint64_t nextId = 1;
    bool listening = true;        // the listening socket is in the set
    Clock::time_point resumeAt{}; // when it goes back in, while it is not
    ~Lane() {
        conns.clear();
        if (epoll >= 0) close(epoll);
        if (wake >= 0) close(wake);
    }
};

RemoteLinkServer::RemoteLinkServer(std::string deskDir, Handoff handoff, Log log)
    : m_dir(std::move(deskDir)), m_handoff(std::move(handoff)),
      m_teller(std::make_shared<Teller>(std::move(log))) {}

RemoteLinkServer::~RemoteLinkServer() {
    Close();
}

void RemoteLinkServer::Listen(const std::string& hostPort) {
    // A second Listen first stops the lanes and releases everything the previous one set up.
    Close();
    std::string host;
    uint16_t port = 0;
    if (!SplitHostPort(hostPort, host, port))
        throw LinkError("[Link] Listen=" + hostPort + " is not host:port (for example 0.0.0.0:7400).");
    const DeskCredentials cred = LoadOrCreateDeskCredentials(m_dir, &m_created);
    m_fingerprint = cred.fingerprint;
    {
        // Read before the first connection: a flood at the start cannot leave the list empty.
        MachinesRead machines = ReadEnrolledMachines(m_dir);
        if (!machines.ok) throw LinkError(machines.error);
        std::lock_guard<std::mutex> g(m_machinesMutex);
        m_machines = std::make_shared<const std::vector<EnrolledMachine>>(std::move(machines.machines));
        m_machinesStamp = machines.stamp;
        m_machinesFailing = false;
    }
    // The handshakes' share of the descriptors.
    rlimit rl{};
    // With no limit, or an unknown one, this default makes the division come out at
    // kMaxHandshakes; a low limit is raised to kMinHandshakes by the clamp.
    uint64_t files = kMaxHandshakes * kHandshakeShareOfFiles;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) files = rl.rlim_cur;
    m_maxHandshakes = static_cast<size_t>(
        std::clamp<uint64_t>(files / kHandshakeShareOfFiles, kMinHandshakes, kMaxHandshakes));

    m_ctx = SSL_CTX_new(TLS_server_method());
    // Nothing besides the credentials is held yet, so the error is thrown without Close.
    if (!m_ctx) throw LinkError("Cannot set up TLS: " + SslReason("no context"));
    // From here on each failure goes through Close, which frees the context, the listening socket
    // and any lanes made so far.
    auto fail = [this](const std::string& msg) {
        Close();
        throw LinkError(msg);
    };
    // TLS 1.3 only, with no session cache and no tickets, so each connection goes through a full
    // handshake with certificates.
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_3_VERSION);
    // A retried SSL_write may come from a different buffer address when the lanes pass another
    // pointer.
    SSL_CTX_set_mode(m_ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_session_cache_mode(m_ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(m_ctx, 0);
    X509* cert = ReadCert(cred.certPem, 0);
    EVP_PKEY* key = ReadKey(cred.keyPem);
    // The desk's own certificate goes into the trust store, so only client certificates it signed
    // verify; the depth limit of 1 allows no intermediate.
    const bool ok = cert && key && SSL_CTX_use_certificate(m_ctx, cert) == 1 &&
                    SSL_CTX_use_PrivateKey(m_ctx, key) == 1 &&
                    X509_STORE_add_cert(SSL_CTX_get_cert_store(m_ctx), cert) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) fail("Cannot use the desk's link certificate: " + SslReason("unreadable"));
    // Only certificates the desk signed itself, directly.
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_set_verify_depth(m_ctx, 1);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0)
        fail("[Link] Listen=" + hostPort + ": " + gai_strerror(rc));
    std::string why = "no address";
    // The first address that both binds and listens is used; why keeps the error of the last one
    // that failed.
    for (addrinfo* a = res; a && m_listen < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        const int one = 1;
        // Lets the port be bound again while connections from an earlier run linger.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 4096) == 0) {
            m_listen = fd;
            sockaddr_storage bound{};
            socklen_t len = sizeof bound;
            getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
            // Taken from the bound socket, so port 0 reports the port the system chose.
            m_port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                                 : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        } else {
            why = std::strerror(errno);
            close(fd);
        }
    }
    freeaddrinfo(res);
    if (m_listen < 0) fail("Cannot listen on " + hostPort + ": " + why);

    for (int i = 0; i < kLanes; ++i) {
        auto lane = std::make_unique<Lane>();
        lane->epoll = epoll_create1(EPOLL_CLOEXEC);
        lane->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (lane->epoll < 0 || lane->wake < 0) fail(Errno("Cannot start the remote link"));
        epoll_event ev{};
        // EPOLLEXCLUSIVE wakes only one of the lanes for each new connection instead of all of
        // them.
        ev.events = EPOLLIN | EPOLLEXCLUSIVE;
        ev.data.u64 = 0;
        if (epoll_ctl(lane->epoll, EPOLL_CTL_ADD, m_listen, &ev) != 0)
            fail(Errno("Cannot watch " + hostPort));
        ev.events = EPOLLIN;
        ev.data.u64 = 1;
        if (epoll_ctl(lane->epoll, EPOLL_CTL_ADD, lane->wake, &ev) != 0)
            fail(Errno("Cannot watch " + hostPort));
        m_lanes.push_back(std::move(lane));
    }
    // Threads start only once every lane exists, so a failure above never leaves a thread running.
    for (auto& lane : m_lanes) lane->thread = std::thread([this, l = lane.get()] { Run(*l); });
}

void RemoteLinkServer::Close() {
    // Each lane's eventfd is signalled, which makes its Run return at the key 1; the joins then
    // wait for that.
    for (auto& lane : m_lanes) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(lane->wake, &one, sizeof one);
    }
    for (auto& lane : m_lanes)
        if (lane->thread.joinable()) lane->thread.join();
    // Destroying the lanes closes their pending handshakes, their epoll sets and their eventfds.
    m_lanes.clear();
    m_open = 0;
    {
        std::lock_guard<std::mutex> g(m_addressMutex);
        m_addressSlots.clear();
    }
    if (m_listen >= 0) close(m_listen);
    m_listen = -1;
    if (m_ctx) SSL_CTX_free(m_ctx);
    m_ctx = nullptr;
    // Counts that were still held back are logged before the server stops.
    m_teller->Flush();
}

void RemoteLinkServer::Refused(RemoteNotice kind, const std::string& text) {
    m_teller->Tell(kind, text);
}

// A shared snapshot: the caller can keep reading it while CheckMachines puts in a new list.
std::shared_ptr<const std::vector<EnrolledMachine>> RemoteLinkServer::Machines() {
    std::lock_guard<std::mutex> g(m_machinesMutex);
    return m_machines;
}

namespace {

// The machine's standing in `list`: empty when it may speak, else why not.
std::string Standing(const std::vector<EnrolledMachine>& list, const std::string& name,
                     const std::string& serial, EaIdRanges* ids) {
    // The first entry with the name decides, and the name is compared exactly; a serial that
    // differs refuses a certificate issued before the current one.
    for (const EnrolledMachine& m : list) {
        if (m.name != name) continue;
        if (m.revoked) return "is revoked";
        if (m.serial != serial) return "presents a certificate that was replaced";
        if (ids) *ids = m.ids;
        return {};
    }
    return "is not enrolled";
}

} // namespace

void RemoteLinkServer::CheckMachines() {
    std::lock_guard<std::mutex> g(m_machinesMutex);
    // The file is read again only when its stamp has changed or when the last read failed.
    if (!m_machinesFailing && StampOfMachinesFile(m_dir) == m_machinesStamp) return;
    MachinesRead r = ReadEnrolledMachines(m_dir);
    if (!r.ok) {
        // The list read before stays: a file that cannot be read now (no descriptor left, say)
        // neither cuts nor refuses a machine. Tried again at the next check.
        if (!m_machinesFailing)
            m_teller->Tell(RemoteNotice::Machines,
                           r.error + " The machines read before stay enrolled until it is read.");
        m_machinesFailing = true;
        return;
    }
    if (m_machinesFailing)
        m_teller->Tell(RemoteNotice::Machines, std::string(kLinkMachinesFile) + " is read again.");
    m_machinesFailing = false;
    m_machinesStamp = r.stamp;
    m_machines = std::make_shared<const std::vector<EnrolledMachine>>(std::move(r.machines));
    // Taken inside m_machinesMutex; code that needs both locks must take them in this order.
    std::lock_guard<std::mutex> h(m_handedMutex);
    // Entries whose transport is gone are swapped out with the last one, and i stays in place so
    // the moved entry is checked too.
    for (size_t i = 0; i < m_handed.size();) {
        HandedEntry& e = m_handed[i];
        auto handed = e.handed.lock();
        if (!handed) {
            m_handed[i] = std::move(m_handed.back());
            m_handed.pop_back();
            continue;
        }
        const std::string why = Standing(*m_machines, e.name, e.serial, nullptr);
        // The cut flag makes each connection be told of and cut only once, even if the file
        // changes again.
        if (!why.empty() && !e.cut) {
            e.cut = true;
            m_teller->Tell(RemoteNotice::Standing, e.who + " " + why + "; connection closed");
            handed->Cut();
        }
        ++i;
    }
}

bool RemoteLinkServer::TakeAddressSlot(const std::string& host) {
    std::lock_guard<std::mutex> g(m_addressMutex);
    int& n = m_addressSlots[host];
    // At most kHandshakesPerAddress handshakes at once from one address.
    if (n >= kHandshakesPerAddress) return false;
    ++n;
    return true;
}

void RemoteLinkServer::FreeAddressSlot(const std::string& host) {
    std::lock_guard<std::mutex> g(m_addressMutex);
    auto it = m_addressSlots.find(host);
    if (it == m_addressSlots.end()) return;
    // A host's entry is erased when it reaches zero, so the map holds only addresses with
    // handshakes in progress.
    if (--it->second <= 0) m_addressSlots.erase(it);
}

void RemoteLinkServer::Run(Lane& lane) {
    auto watch = [&](Conn& c, uint32_t events) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = c.id;
        return epoll_ctl(lane.epoll, EPOLL_CTL_MOD, c.tcp, &ev) == 0;
    };
    // The slot of the address is given back and the Conn destroyed; after a handover the Conn
    // holds nothing, so only the slot and the count change.
    auto drop = [&](uint64_t id) {
        auto it = lane.conns.find(id);
        if (it == lane.conns.end()) return;
        FreeAddressSlot(it->second->host);
        lane.conns.erase(it);
        m_open.fetch_sub(1);
    };
    // Moves a handshake on; once it is done and the machine may speak, the connection goes to
    // the desk. False when the connection is closed or handed over.
    auto pump = [&](Conn& c) -> bool {
        ERR_clear_error();
        const int r = SSL_do_handshake(c.ssl);
        if (r != 1) {
            const int err = SSL_get_error(c.ssl, r);
            // watch returns true when the socket was rearmed, so the connection stays.
            if (err == SSL_ERROR_WANT_READ) return watch(c, EPOLLIN);
            if (err == SSL_ERROR_WANT_WRITE) return watch(c, EPOLLIN | EPOLLOUT);
            std::string reason = SslReason("the peer hung up");
            const long verify = SSL_get_verify_result(c.ssl);
            if (verify != X509_V_OK)
                reason += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
            m_teller->Tell(RemoteNotice::Handshake,
                           c.peer + " failed the TLS handshake: " + reason + "; connection closed");
            return false;
        }
        // This call takes no reference, so the certificate is not freed here.
        X509* peer = SSL_get0_peer_certificate(c.ssl);
        if (!peer) {
            m_teller->Tell(RemoteNotice::Handshake, c.peer + " presented no certificate; connection closed");
            return false;
        }
        const std::string name = CommonName(peer), serial = SerialOf(peer);
        const std::string who = "machine \"" + name + "\" (" + c.peer + ")";
        // The file is checked first, so a machine revoked a moment ago is refused at once.
        CheckMachines();
        EaIdRanges ids;
        const std::string why = Standing(*Machines(), name, serial, &ids);
        if (!why.empty()) {
            m_teller->Tell(RemoteNotice::Standing, who + " " + why + "; connection closed");
            return false;
        }
        auto handed = std::make_shared<Handed>();
        handed->fd = c.tcp;
        {
            // The machine's own cap: a few connections for each of its EAs.
            const uint64_t cap = ids.Count() * kConnectionsPerEaId;
            // For example, 3 EA IDs allow 3 × kConnectionsPerEaId open connections for the
            // machine; stale entries are cleared while counting.
            std::lock_guard<std::mutex> g(m_handedMutex);
            uint64_t open = 0;
            for (size_t i = 0; i < m_handed.size();) {
                auto h = m_handed[i].handed.lock();
                if (!h) {
                    m_handed[i] = std::move(m_handed.back());
                    m_handed.pop_back();
                    continue;
                }
                if (m_handed[i].name == name && h->Open()) ++open;
                ++i;
            }
            if (open >= cap) {
                m_teller->Tell(RemoteNotice::Capacity,
                               who + " has " + std::to_string(open) + " connections open, as many as its " +
                                   std::to_string(ids.Count()) + " EA IDs allow (" +
                                   std::to_string(kConnectionsPerEaId) + " each); connection closed");
                return false;
            }
            // Registered before the handover, so a CheckMachines that runs meanwhile can already
            // cut it.
            m_handed.push_back(HandedEntry{name, serial, who, handed, false});
        }
        // Removed from this lane's set, since the descriptor's events are now the transport's
        // business.
        epoll_ctl(lane.epoll, EPOLL_CTL_DEL, c.tcp, nullptr);
        auto machine = std::make_shared<RemoteMachine>();
        machine->name = name;
        machine->address = c.peer;
        machine->eaIds = ids.Ranges();
        auto t = std::make_unique<TlsTransport>(c.tcp, c.ssl, who, ids, m_teller, handed);
        // Cleared so that the Conn's destructor does not free what the transport now owns.
        c.tcp = -1;
        c.ssl = nullptr;
        if (m_handoff) m_handoff(std::move(t), std::move(machine));
        // False makes the caller drop the now-empty Conn, which frees its address slot.
        return false;
    };
    // No descriptor (or memory) for a new connection: the listening socket leaves the set for a
    // moment instead of waking the thread again at once; the connections wait in its backlog.
    auto pauseAccepting = [&](int err) {
        m_shortfalls.fetch_add(1);
        if (lane.listening && epoll_ctl(lane.epoll, EPOLL_CTL_DEL, m_listen, nullptr) == 0)
            lane.listening = false;
        lane.resumeAt = Clock::now() + kAcceptPause;
        m_teller->Tell(RemoteNotice::Capacity, std::string("no descriptor left for a new connection (") +
                                                   std::strerror(err) + "); accepting pauses for " +
                                                   std::to_string(kAcceptPause.count()) + " ms");
    };
    auto resumeAccepting = [&] {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLEXCLUSIVE;
        ev.data.u64 = 0;
        // EEXIST means the socket is still in the set; any other failure tries again after one
        // more pause.
        if (epoll_ctl(lane.epoll, EPOLL_CTL_ADD, m_listen, &ev) == 0 || errno == EEXIST)
            lane.listening = true;
        else
            lane.resumeAt = Clock::now() + kAcceptPause;
    };
    // At least one handshake per lane, however small m_maxHandshakes is.
    const size_t laneShare = std::max<size_t>(m_maxHandshakes / kLanes, 1);
    // Entries of connections already gone are skipped; false when no handshake is left to give up.
    auto giveUpOldest = [&] {
        while (!lane.handshakes.empty()) {
            const uint64_t id = lane.handshakes.front().second;
            lane.handshakes.pop_front();
            auto it = lane.conns.find(id);
            if (it == lane.conns.end()) continue;
            m_teller->Tell(RemoteNotice::Capacity,
                           it->second->peer + " given up to make room for a new connection: it has waited "
                                              "longest for its handshake; connection closed");
            drop(id);
            return true;
        }
        return false;
    };
    auto accept = [&] {
        // At most 64 connections per wake-up, so the handshakes of this lane are not held up by a
        // busy listener.
        for (int i = 0; i < 64; ++i) {
            sockaddr_storage from{};
            socklen_t len = sizeof from;
            const int fd =
                accept4(m_listen, reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                const int err = errno;
                // These errors concern only one connection, and the next one is tried.
                if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
                // Any other error, such as running out of descriptors or memory, pauses accepting;
                // EAGAIN just means the backlog is empty.
                if (err != EAGAIN && err != EWOULDBLOCK) pauseAccepting(err);
                return;
            }
            auto c = std::make_unique<Conn>();
            c->tcp = fd; // closed with c
            c->peer = PeerText(from);
            const std::string host = HostText(from);
            // On refusal c is destroyed at the continue, which closes the socket.
            if (!TakeAddressSlot(host)) {
                m_teller->Tell(RemoteNotice::Capacity,
                               c->peer + " refused: " + std::to_string(kHandshakesPerAddress) +
                                   " handshakes from " + host + " are going on");
                continue;
            }
            // Each thread takes its share of the handshakes. When all of its places are taken,
            // the one that has waited longest makes room: a machine finishes its handshake
            // within moments, a connection that holds a place without a word does not.
            if (lane.conns.size() >= laneShare && !giveUpOldest()) {
                // The slot taken above is given back, since this connection is not kept.
                FreeAddressSlot(host);
                m_teller->Tell(RemoteNotice::Capacity, c->peer +
                                                           " refused: " + std::to_string(m_maxHandshakes) +
                                                           " handshakes are going on");
                continue;
            }
            c->host = host;
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // For example, nextId 1 gives id 2 and moves on to 2, which gives 3 next time.
            c->id = lane.nextId++ + 1; // 0 and 1 are the listening socket and the wake-up
            c->ssl = SSL_new(m_ctx);
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = c->id;
            // On failure the slot goes back and c closes the socket; nothing is counted or listed.
            if (!c->ssl || !AttachSocket(c->ssl, fd) || epoll_ctl(lane.epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
                FreeAddressSlot(host);
                continue;
            }
            SSL_set_accept_state(c->ssl);
            // The deadline starts at accept, so it bounds the whole handshake however often data
            // comes in.
            lane.handshakes.emplace_back(Clock::now() + std::chrono::milliseconds(m_handshakeMs), c->id);
            m_open.fetch_add(1);
            const uint64_t id = c->id;
            Conn& conn = *lane.conns.emplace(id, std::move(c)).first->second;
            // What came with the connection is taken at once: one that has hung up or sent
            // junk gives its address's place back before the next one is accepted.
            if (!pump(conn)) drop(id);
        }
    };

    auto lastCheck = Clock::now();
    epoll_event events[64];
    for (;;) {
        const auto before = Clock::now();
        // The loop wakes at least once a second, and sooner for the next handshake deadline or for
        // the time to resume accepting.
        auto wakeAt = before + std::chrono::seconds(1);
        if (!lane.handshakes.empty()) wakeAt = std::min(wakeAt, lane.handshakes.front().first);
        if (!lane.listening) wakeAt = std::min(wakeAt, lane.resumeAt);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - before);
        // duration_cast cuts off the fraction, so 1 ms is added: 2.4 ms left gives 2, and the wait
        // is 3 ms, so it does not end just before the deadline.
        const int timeout = static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, 1000));
        const int n = epoll_wait(lane.epoll, events, 64, timeout);
        for (int i = 0; i < n; ++i) {
            const uint64_t key = events[i].data.u64;
            if (key == 0) {
                accept();
                continue;
            }
            // Run returns here, and Close does the lane's cleanup.
            if (key == 1) return; // closing
            auto it = lane.conns.find(key);
            if (it == lane.conns.end()) continue;
            if (!pump(*it->second)) drop(key);
        }
        const auto now = Clock::now();
        if (!lane.listening && now >= lane.resumeAt) resumeAccepting();
        // Overdue handshakes are closed in deadline order; ids already gone are skipped.
        while (!lane.handshakes.empty() && lane.handshakes.front().first <= now) {
            const uint64_t id = lane.handshakes.front().second;
            lane.handshakes.pop_front();
            auto it = lane.conns.find(id);
            if (it == lane.conns.end()) continue;
            m_teller->Tell(RemoteNotice::Handshake,
                           it->second->peer + " did not finish the TLS handshake within " +
                               std::to_string(m_handshakeMs) + " ms; connection closed");
            drop(id);
        }
        // Once a second the teller's minute is rolled and the machines file checked, which also
        // cuts links of revoked machines.
        if (now - lastCheck >= std::chrono::seconds(1)) {
            lastCheck = now;
            m_teller->Roll();
            CheckMachines();
        }
    }
}

// ---- a terminal machine's end -----------------------------------------------------------------

RemoteLinkClient::~RemoteLinkClient() {
    Disconnect();
}

void RemoteLinkClient::Disconnect() {
    // The SSL object, and with it its BIO, goes before the descriptor is closed.
    if (m_ssl) SSL_free(m_ssl);
    m_ssl = nullptr;
    if (m_ctx) SSL_CTX_free(m_ctx);
    m_ctx = nullptr;
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

bool RemoteLinkClient::Connect(const std::string& hostPort, const std::string& certFile) {
    // Any earlier link is closed first, so the object holds one link at most.
    Disconnect();
    auto failed = [this](const std::string& why) {
        m_error = why;
        Disconnect();
        return false;
    };
    std::string host;
    uint16_t port = 0;
    if (!SplitHostPort(hostPort, host, port)) return failed("Not host:port: " + hostPort);
    const auto pem = ReadWholeFile(certFile);
    if (!pem) return failed("Cannot read the machine's file " + certFile);
    // The machine's file holds its own certificate first, the desk's second, and the key.
    X509* mine = ReadCert(*pem, 0);
    X509* desk = ReadCert(*pem, 1);
    EVP_PKEY* key = ReadKey(*pem);
    m_ctx = SSL_CTX_new(TLS_client_method());
    bool ok = m_ctx && mine && desk && key;
    if (ok) {
        SSL_CTX_set_min_proto_version(m_ctx, TLS1_3_VERSION);
        ok = SSL_CTX_use_certificate(m_ctx, mine) == 1 && SSL_CTX_use_PrivateKey(m_ctx, key) == 1 &&
             X509_STORE_add_cert(SSL_CTX_get_cert_store(m_ctx), desk) == 1;
        // Verification passes for any certificate the desk signed, which is why the peer is
        // compared with the desk's own certificate after the handshake.
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    }
    // The desk's certificate is kept for that comparison and freed on each path from here on.
    X509_free(mine);
    EVP_PKEY_free(key);
    if (!ok) {
        X509_free(desk);
        ERR_clear_error();
        return failed(certFile +
                      " is not a machine's file (its certificate, its key and the desk's certificate)");
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0) {
        X509_free(desk);
        return failed(hostPort + ": " + gai_strerror(rc));
    }
    std::string why = "no address";
    for (addrinfo* a = res; a && m_fd < 0; a = a->ai_next) {
        // No SOCK_NONBLOCK here, so connect, the handshake, reads and writes all block.
        m_fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (m_fd < 0) continue;
        if (connect(m_fd, a->ai_addr, a->ai_addrlen) != 0) {
            why = std::strerror(errno);
            close(m_fd);
            m_fd = -1;
        }
    }
    freeaddrinfo(res);
    if (m_fd < 0) {
        X509_free(desk);
        return failed("No desk answers on " + hostPort + ": " + why);
    }
    const int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_ssl = SSL_new(m_ctx);
    if (!m_ssl || !AttachSocket(m_ssl, m_fd)) return failed("Cannot set up TLS");
    ERR_clear_error();
    if (SSL_connect(m_ssl) != 1) {
        X509_free(desk);
        return failed("TLS handshake with " + hostPort + " failed: " + SslReason("the desk closed the link"));
    }
    // Only the desk itself: another certificate it signed (a machine's) is not the desk.
    X509* peer = SSL_get0_peer_certificate(m_ssl);
    // X509_cmp compares the whole certificate, so a machine certificate signed by the desk does
    // not count as the desk.
    const bool isDesk = peer && X509_cmp(peer, desk) == 0;
    X509_free(desk);
    if (!isDesk) return failed(hostPort + " is not the desk of " + certFile);
    return true;
}

void RemoteLinkClient::SendRaw(const void* data, size_t size) {
    if (!m_ssl) throw LinkError("Not connected to the desk");
    ERR_clear_error();
    const int r = SSL_write(m_ssl, data, static_cast<int>(size));
    // A write counts as sent only when every byte went in one call.
    if (r <= 0 || static_cast<size_t>(r) != size) throw LinkError("The link to the desk broke");
}

void RemoteLinkClient::SendRecord(const TMessage& m) {
    unsigned char buf[16];
    // Each record goes out as 16 bytes with the result field set to 0.
    EncodeMessage(TMessage{m.Msg, m.WParam, m.LParam, 0}, buf);
    SendRaw(buf, sizeof buf);
}

TMessage RemoteLinkClient::ReceiveAnswer() {
    if (!m_ssl) throw LinkError("Not connected to the desk");
    unsigned char buf[16];
    int have = 0;
    // Reads until the 16 bytes of one answer are in; a retry status only loops again.
    while (have < 16) {
        ERR_clear_error();
        const int r = SSL_read(m_ssl, buf + have, 16 - have);
        if (r > 0) {
            have += r;
            continue;
        }
        const int err = SSL_get_error(m_ssl, r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) continue;
        ERR_clear_error();
        throw LinkError("The desk closed the link");
    }
    return DecodeMessage(buf);
}

int32_t RemoteLinkClient::Send(int32_t msg, int32_t wparam, int32_t lparam) {
    SendRecord(TMessage{msg, wparam, lparam, 0});
    return ReceiveAnswer().Result;
}

// ---- either end, for the tools -----------------------------------------------------------------

namespace {
// Process-wide settings that UseRemote writes and Connect reads.
std::string g_remoteHostPort, g_remoteCert;
} // namespace

void EaConnection::UseRemote(const std::string& hostPort, const std::string& certFile) {
    g_remoteHostPort = hostPort;
    g_remoteCert = certFile;
}

bool EaConnection::Remote() {
    return !g_remoteHostPort.empty();
}

bool EaConnection::Connect(const std::string& socketPath) {
    // The choice is fixed at Connect, so a later UseRemote does not switch a link already open.
    m_remote = Remote();
    return m_remote ? m_tls.Connect(g_remoteHostPort, g_remoteCert) : m_local.Connect(socketPath);
}

void EaConnection::Disconnect() {
    // Both ends are closed, whichever of them was in use.
    m_tls.Disconnect();
    m_local.Disconnect();
}

int32_t EaConnection::Send(int32_t msg, int32_t wparam, int32_t lparam) {
    return m_remote ? m_tls.Send(msg, wparam, lparam) : m_local.Send(msg, wparam, lparam);
}

} // namespace quorvel
