/*
 * Creates and checks the remote link's credentials and keeps the list of enrolled machines with
 * OpenSSL and POSIX calls. The desk's key and self-signed authority are loaded, or created when
 * both are missing, and written through private temporary files renamed into place.
 * LinkMachines.ini is read through one descriptor that is checked before any byte is taken, and
 * its sections are parsed into EnrolledMachine entries. Enrolment and revocation first read the
 * file as it stands and refuse it when it cannot be read. They then write an edited copy that
 * replaces the file by rename.
 */
#include "platform/linkcerts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <optional>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/profile.h"

namespace quorvel {

namespace {

// One deleter for every OpenSSL type held in a unique_ptr; overloading picks the matching free
// function.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

// Example: "/desk" or "/desk/" with "LinkDesk.key" both give "/desk/LinkDesk.key"; an empty folder
// gives the bare name.
std::string Join(const std::string& dir, const char* name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Writes `data` to `path` through a temporary file of mode 0600 and a rename.
void WritePrivateFile(const std::string& path, const std::string& data) {
    // mkstemp replaces the trailing XXXXXX in place, so it needs a writable, NUL-terminated buffer
    // rather than the string's own text.
    std::string tmp = path + ".tmp-XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data()); // 0600
    if (fd < 0) throw LinkError("Cannot write " + path + ": " + std::strerror(errno));
    size_t done = 0;
    bool ok = fchmod(fd, 0600) == 0;
    while (ok && done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        // A write interrupted by a signal is retried; a zero or negative count otherwise stops the
        // loop and fails the call.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    // Saved before close, which may change errno, so the reason given is the failed write's or
    // fsync's; after a failed rename the rename's own errno is used.
    const int err = errno;
    ok = close(fd) == 0 && ok;
    // The rename replaces the target in one step, so a reader sees the old file or the complete
    // new one; on failure the temporary is removed.
    if (!ok || rename(name.data(), path.c_str()) != 0) {
        const std::string reason = std::strerror(ok ? errno : err);
        unlink(name.data());
        throw LinkError("Cannot write " + path + ": " + reason);
    }
}

std::string ToPem(X509* x) {
    // A memory BIO collects the PEM text; BIO_get_mem_data gives its start and length without
    // needing a terminating NUL.
    Bio b(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(b.get(), x);
    char* p = nullptr;
    const long n = BIO_get_mem_data(b.get(), &p);
    return std::string(p, static_cast<size_t>(n));
}

std::string ToPem(EVP_PKEY* k) {
    Bio b(BIO_new(BIO_s_mem()));
    // No cipher and no password, so the key is written unencrypted and relies on the file's mode
    // 0600.
    PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr);
    char* p = nullptr;
    const long n = BIO_get_mem_data(b.get(), &p);
    return std::string(p, static_cast<size_t>(n));
}

Cert CertFromPem(const std::string& pem) {
    // A read-only BIO over the string's bytes; a text that holds no PEM object gives a null
    // pointer, which callers test.
    Bio b(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Cert(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
}

Key KeyFromPem(const std::string& pem) {
    Bio b(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Key(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr));
}

// The serial in hexadecimal as BN_bn2hex writes it, which is what LinkMachines.ini records as
// Serial; empty when the conversion fails.
std::string SerialHex(X509* x) {
    std::unique_ptr<BIGNUM, Free> bn(ASN1_INTEGER_to_BN(X509_get_serialNumber(x), nullptr));
    if (!bn) return {};
    char* hex = BN_bn2hex(bn.get());
    std::string s = hex ? hex : "";
    OPENSSL_free(hex);
    return s;
}

void AddExtension(X509* x, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer and subject are set in the context so that values such as the subject key
    // identifier's "hash" can be derived from them.
    X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    if (!ext || !X509_add_ext(x, ext.get(), -1)) throw LinkError("Cannot build a link certificate");
}

// A certificate for `subjectKey` named `cn`, signed by `issuerKey` (self-signed when `issuer`
// is null), valid from an hour ago for ten years.
Cert MakeCertificate(EVP_PKEY* subjectKey, const std::string& cn, X509* issuer, EVP_PKEY* issuerKey,
                     bool authority) {
    Cert x(X509_new());
    if (!x) throw LinkError("Cannot build a link certificate");
    // Version value 2 means an X.509 v3 certificate, which is needed for the extensions added
    // below.
    X509_set_version(x.get(), 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) throw LinkError("No random numbers for a certificate");
    // With the top bit cleared and the next bit set, the first byte is never zero, so the DER
    // integer keeps all 16 bytes and 32 hex digits.
    serial[0] &= 0x7f; // positive
    serial[0] |= 0x40; // and always 16 bytes long
    std::unique_ptr<BIGNUM, Free> bn(BN_bin2bn(serial, sizeof serial, nullptr));
    BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x.get()));
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
    // 10 × 366 days, so ten years are covered even with leap days.
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 10L * 366 * 24 * 3600);
    X509_set_pubkey(x.get(), subjectKey);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Quorvel"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()),
                               -1, -1, 0);
    // With no issuer, the certificate names itself as issuer and is signed with its own key below.
    X509_set_issuer_name(x.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : x.get();
    if (authority) {
        // pathlen:0 lets the desk's authority sign end certificates only, never another authority.
        AddExtension(x.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        AddExtension(x.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    } else {
        AddExtension(x.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(x.get(), signer, NID_key_usage, "critical,digitalSignature");
        // Machine certificates may only authenticate a client, never act as an authority.
        AddExtension(x.get(), signer, NID_ext_key_usage, "clientAuth");
    }
    AddExtension(x.get(), signer, NID_subject_key_identifier, "hash");
    if (X509_sign(x.get(), issuerKey, EVP_sha256()) == 0) throw LinkError("Cannot sign a link certificate");
    return x;
}

Key NewKey() {
    // An EC key on the P-256 curve; a null result becomes LinkError.
    Key k(EVP_EC_gen("P-256"));
    if (!k) throw LinkError("Cannot create a key for the link");
    return k;
}

// The file's text, or nullopt when it does not exist. A file others may read is refused.
std::optional<std::string> ReadPrivateFile(const std::string& path) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link fails the regular-file check below instead
    // of pointing elsewhere.
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw LinkError("Cannot examine " + path + ": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) throw LinkError(path + " is not a regular file.");
    // Any group or other permission bit refuses the file. Example: mode 0640 is reported as
    // "0640".
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        throw LinkError(std::string(path) + " may be read by others: its permissions are " + mode +
                        ", not 0600.");
    }
    // A file that exists and passes the checks but cannot be read throws rather than reporting it
    // missing.
    auto text = ReadWholeFile(path);
    if (!text) throw LinkError("Cannot read " + path);
    return text;
}

std::string ModeText(mode_t mode) {
    char text[8];
    // Keeps only the permission bits. Example: st_mode 0100644 gives "0644".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

MachinesFileStamp StampOf(const struct stat& st) {
    MachinesFileStamp s;
    s.exists = true;
    s.device = static_cast<uint64_t>(st.st_dev);
    s.inode = static_cast<uint64_t>(st.st_ino);
    s.size = static_cast<uint64_t>(st.st_size);
    s.mode = static_cast<uint64_t>(st.st_mode);
    // Nanoseconds since the epoch. Example: tv_sec 2 and tv_nsec 5 give 2000000005.
    s.modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    s.changed = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

// Far beyond any list of machines.
constexpr off_t kMachinesFileCap = off_t{16} << 20;

// Reads LinkMachines.ini as it may be taken: `text` is empty for a missing file. Returns why
// the file is not taken, or empty text.
std::string ReadMachinesFile(const std::string& path, std::string& text, MachinesFileStamp& stamp) {
    text.clear();
    stamp = {};
    // O_NOFOLLOW fails a symbolic link with ELOOP. O_NONBLOCK keeps a FIFO at this path from
    // blocking the open before fstat rejects it.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        if (errno == ELOOP) return path + " is a symbolic link, not a file.";
        return "Cannot read " + path + ": " + std::strerror(errno) + ".";
    }
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st {};
    // fstat on the open descriptor checks the same file that is then read, not whatever the path
    // names later.
    if (fstat(fd, &st) != 0) return "Cannot examine " + path + ": " + std::strerror(errno) + ".";
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file.";
    // Unlike the key files, only group or other write bits refuse this file; a readable one is
    // taken.
    if ((st.st_mode & 022) != 0)
        return path + " may be written by others: its permissions are " + ModeText(st.st_mode) +
               ", not 0600.";
    // Checked before reading and again while reading, since the file may grow after fstat.
    if (st.st_size > kMachinesFileCap) return path + " is larger than 16 MiB.";
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return "Cannot read " + path + ": " + std::strerror(errno) + ".";
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > static_cast<size_t>(kMachinesFileCap)) return path + " is larger than 16 MiB.";
    }
    // Set only on success: a missing file leaves text empty and stamp.exists false.
    stamp = StampOf(st);
    return {};
}

// The machines of LinkMachines.ini's text, in the order of the file.
std::vector<EnrolledMachine> ParseMachines(const std::string& path, const std::string& text) {
    std::vector<EnrolledMachine> out;
    // The section names are found by scanning the lines here; TIniFile only supplies each
    // section's keys.
    const TIniFile ini(path, text); // reads the keys of the sections found below
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.size() < 3 || line.front() != '[' || line.back() != ']') continue;
        EnrolledMachine e;
        e.name = line.substr(1, line.size() - 2);
        // Sections whose name, serial or IDs fail the checks are skipped without error.
        if (!ValidMachineName(e.name)) continue;
        e.serial = ini.ReadString(e.name, "Serial", "");
        e.revoked = ini.ReadBool(e.name, "Revoked", false);
        if (e.serial.empty() || !EaIdRanges::Parse(ini.ReadString(e.name, "IDs", ""), e.ids)) continue;
        out.push_back(std::move(e));
    }
    return out;
}

// LinkMachines.ini's text as enrolment and revocation may change it; LinkError when the file
// is not read.
std::string MachinesTextToChange(const std::string& deskDir) {
    std::string text;
    MachinesFileStamp stamp;
    const std::string why = ReadMachinesFile(Join(deskDir, kLinkMachinesFile), text, stamp);
    // A missing file gives empty text, so the first enrolment creates LinkMachines.ini.
    if (!why.empty()) throw LinkError(why + " Nothing was changed.");
    return text;
}

// Changes LinkMachines.ini, whose text is `text`, through `edit` on a private copy of mode 0600,
// which then replaces the file in one step: the desk never reads half of a change.
void ChangeMachinesFile(const std::string& deskDir, const std::string& text,
                        const std::function<void(TIniFile&)>& edit) {
    const std::string path = Join(deskDir, kLinkMachinesFile);
    std::string tmp = path + ".tmp-XXXXXX";
    // The temporary gets mode 0600 from mkstemp and is closed at once; TIniFile rewrites it by
    // path through UpdateFile.
    const int fd = mkstemp(tmp.data()); // 0600
    if (fd < 0) throw LinkError("Cannot write " + path + ": " + std::strerror(errno));
    close(fd);
    try {
        TIniFile ini(tmp, text);
        edit(ini);
        ini.UpdateFile();
    } catch (const IniWriteError&) {
        unlink(tmp.c_str());
        throw LinkError("Cannot write " + path);
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        unlink(tmp.c_str());
        throw LinkError("Cannot write " + path + ": " + reason);
    }
    // The sync happens after the rename, so a failure here throws although the new file is already
    // in place.
    if (!SyncFile(path)) throw LinkError("Cannot write " + path + ": it did not reach the disk");
}

} // namespace

// `out` is cleared first, so it is empty after any failure. Example: "1-50,60" gives
// {(1,50),(60,60)}. Blanks, a trailing comma, 0 or "5-3" fail.
bool EaIdRanges::Parse(const std::string& text, EaIdRanges& out) {
    out.m_ranges.clear();
    std::vector<std::pair<int32_t, int32_t>> ranges;
    size_t i = 0;
    auto number = [&](int32_t& v) {
        const size_t start = i;
        int64_t n = 0;
        // At most eight digits are read. "12345678" is read and then refused as above 1000000;
        // with "123456789" the ninth digit is left and fails the comma check.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 8)
            n = n * 10 + (text[i++] - '0');
        if (i == start || n < 1 || n > 1000000) return false;
        v = static_cast<int32_t>(n);
        return true;
    };
    for (;;) {
        int32_t lo = 0, hi = 0;
        if (!number(lo)) return false;
        hi = lo;
        if (i < text.size() && text[i] == '-') {
            ++i;
            if (!number(hi) || hi < lo) return false;
        }
        ranges.emplace_back(lo, hi);
        if (i == text.size()) break;
        if (text[i++] != ',') return false;
    }
    out.m_ranges = std::move(ranges);
    return true;
}

bool EaIdRanges::Contains(int32_t id) const {
    for (const auto& [lo, hi] : m_ranges)
        if (id >= lo && id <= hi) return true;
    return false;
}

uint64_t EaIdRanges::Count() const {
    uint64_t n = 0;
    // Each inclusive range adds hi − lo + 1. Example: "1-50,60" counts 51.
    for (const auto& [lo, hi] : m_ranges) n += static_cast<uint64_t>(hi - lo) + 1;
    return n;
}

bool EaIdRanges::Overlaps(const EaIdRanges& other) const {
    for (const auto& [lo, hi] : m_ranges)
        for (const auto& [olo, ohi] : other.m_ranges)
            if (lo <= ohi && olo <= hi) return true;
    return false;
}

// Writes the form Parse reads back. Example: {(1,50),(60,60)} gives "1-50,60".
std::string EaIdRanges::Text() const {
    std::string s;
    for (const auto& [lo, hi] : m_ranges) {
        if (!s.empty()) s += ',';
        s += std::to_string(lo);
        if (hi != lo) s += "-" + std::to_string(hi);
    }
    return s;
}

bool ValidMachineName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    // ASCII letters, digits, '.', '_' and '-' only, so a name cannot hold ']', '=' or a newline
    // that would break an ini section header.
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-'))
            return false;
    return true;
}

MachinesFileStamp StampOfMachinesFile(const std::string& deskDir) {
    struct stat st {};
    // Any lstat failure, a missing file included, returns a stamp whose exists is false.
    if (lstat(Join(deskDir, kLinkMachinesFile).c_str(), &st) != 0) return {};
    return StampOf(st);
}

MachinesRead ReadEnrolledMachines(const std::string& deskDir) {
    MachinesRead r;
    const std::string path = Join(deskDir, kLinkMachinesFile);
    std::string text;
    // The stamp belongs to the version read, so a caller can compare it with StampOfMachinesFile
    // later to see whether the file changed.
    r.error = ReadMachinesFile(path, text, r.stamp);
    r.ok = r.error.empty();
    if (r.ok) r.machines = ParseMachines(path, text);
    return r;
}

std::vector<EnrolledMachine> LoadEnrolledMachines(const std::string& deskDir) {
    MachinesRead r = ReadEnrolledMachines(deskDir);
    if (!r.ok) throw LinkError(r.error);
    return std::move(r.machines);
}

std::string CertificateFingerprint(const std::string& pem) {
    Cert x = CertFromPem(pem);
    if (!x) return {};
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // 32 digest bytes give 95 characters, "AB:CD:..."; hex holds ":XX" and its NUL.
    if (!X509_digest(x.get(), EVP_sha256(), md, &n)) return {};
    std::string s;
    char hex[4];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", md[i]);
        s += hex;
    }
    return s;
}

DeskCredentials LoadOrCreateDeskCredentials(const std::string& deskDir, bool* created) {
    if (created) *created = false;
    const std::string keyPath = Join(deskDir, kLinkKeyFile), certPath = Join(deskDir, kLinkCertFile);
    auto key = ReadPrivateFile(keyPath);
    auto cert = ReadPrivateFile(certPath);
    DeskCredentials c;
    // Both are created only when neither file exists; any other mix is refused below, so an
    // existing file is never overwritten.
    if (!key && !cert) {
        Key k = NewKey();
        Cert x = MakeCertificate(k.get(), "Quorvel desk", nullptr, k.get(), true);
        c.keyPem = ToPem(k.get());
        c.certPem = ToPem(x.get());
        WritePrivateFile(keyPath, c.keyPem);
        WritePrivateFile(certPath, c.certPem);
        if (created) *created = true;
    } else {
        if (!key) throw LinkError(certPath + " is there but " + keyPath + " is missing.");
        if (!cert) throw LinkError(keyPath + " is there but " + certPath + " is missing.");
        c.keyPem = *key;
        c.certPem = *cert;
        Key k = KeyFromPem(c.keyPem);
        Cert x = CertFromPem(c.certPem);
        if (!k) throw LinkError(keyPath + " holds no private key.");
        if (!x) throw LinkError(certPath + " holds no certificate.");
        // Checks that the certificate's public key matches the private key.
        if (X509_check_private_key(x.get(), k.get()) != 1)
            throw LinkError(certPath + " is not the certificate of the key in " + keyPath + ".");
    }
    c.fingerprint = CertificateFingerprint(c.certPem);
    return c;
}

void EnrolMachine(const std::string& deskDir, const std::string& name, const EaIdRanges& ids,
                  const std::string& outFile) {
    if (!ValidMachineName(name))
        throw LinkError("Not a machine name: \"" + name + "\" (1 to 64 letters, digits, '.', '_', '-').");
    if (ids.Empty()) throw LinkError("A machine needs at least one EA ID.");
    // Read once, and refused when it cannot be read. The same text is both checked here and edited
    // below.
    const std::string text = MachinesTextToChange(deskDir);
    for (const EnrolledMachine& e : ParseMachines(Join(deskDir, kLinkMachinesFile), text)) {
        // Revoked machines take no part in the name and ID checks. Names are compared without
        // regard to case: "Box1" clashes with "box1".
        if (e.revoked) continue;
        if (strcasecmp(e.name.c_str(), name.c_str()) == 0)
            throw LinkError("The machine " + name + " is enrolled already; revoke it first.");
        if (e.ids.Overlaps(ids))
            throw LinkError("EA IDs " + ids.Text() + " overlap those of the machine " + e.name + " (" +
                            e.ids.Text() + ").");
    }
    // May create the desk's credentials when none exist yet, before the first machine is signed.
    const DeskCredentials desk = LoadOrCreateDeskCredentials(deskDir);
    Key deskKey = KeyFromPem(desk.keyPem);
    Cert deskCert = CertFromPem(desk.certPem);
    Key k = NewKey();
    Cert x = MakeCertificate(k.get(), name, deskCert.get(), deskKey.get(), false);
    // The bundle holds the machine's certificate, its unencrypted key and the desk's certificate,
    // in that order.
    WritePrivateFile(outFile, ToPem(x.get()) + ToPem(k.get()) + desk.certPem);
    try {
        ChangeMachinesFile(deskDir, text, [&](TIniFile& ini) {
            ini.WriteString(name, "Serial", SerialHex(x.get()));
            ini.WriteString(name, "IDs", ids.Text());
            ini.WriteBool(name, "Revoked", false);
        });
    } catch (const LinkError&) {
        // When the record cannot be written, the machine's file is removed, so no certificate is
        // left without an entry in LinkMachines.ini.
        unlink(outFile.c_str());
        throw;
    }
}

void RevokeMachine(const std::string& deskDir, const std::string& name) {
    const std::string text = MachinesTextToChange(deskDir);
    bool found = false;
    for (const EnrolledMachine& e : ParseMachines(Join(deskDir, kLinkMachinesFile), text))
        found = found || strcasecmp(e.name.c_str(), name.c_str()) == 0;
    if (!found) throw LinkError("The machine " + name + " is not enrolled.");
    ChangeMachinesFile(deskDir, text, [&](TIniFile& ini) { ini.WriteBool(name, "Revoked", true); });
}

} // namespace quorvel
