#pragma once
// The credentials of the remote EA link: the desk's own key and certificate authority, the
// client certificates it signs for terminal machines, and the list of enrolled machines with
// the EA IDs each may speak for.
//
// In the desk's folder:
//   LinkDesk.key      the desk's private key (PEM, mode 0600)
//   LinkDesk.crt      the desk's self-signed certificate authority, also its server
//                     certificate (PEM, mode 0600)
//   LinkMachines.ini  one section per enrolled machine: Serial, IDs ("1-50,60"), Revoked
//                     (mode 0600; one that group or others may write is not read)
// A machine's file (written by enrolment, mode 0600) holds its certificate, its key and the
// desk's certificate, so that the machine needs nothing else to connect.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/ealink.h"

namespace quorvel {

inline constexpr const char* kLinkKeyFile = "LinkDesk.key";
inline constexpr const char* kLinkCertFile = "LinkDesk.crt";
inline constexpr const char* kLinkMachinesFile = "LinkMachines.ini";

// EA IDs as inclusive ranges, written "1-50,60,70-72".
class EaIdRanges {
public:
    // False for anything but a comma-separated list of IDs 1..1000000 and ascending ranges.
    static bool Parse(const std::string& text, EaIdRanges& out);
    bool Contains(int32_t id) const;
    bool Overlaps(const EaIdRanges& other) const;
    bool Empty() const { return m_ranges.empty(); }
    // How many IDs the ranges hold.
    uint64_t Count() const;
    std::string Text() const;
    const std::vector<std::pair<int32_t, int32_t>>& Ranges() const { return m_ranges; }

private:
    std::vector<std::pair<int32_t, int32_t>> m_ranges;
};

// A machine name: 1 to 64 letters, digits, '.', '_' or '-'.
bool ValidMachineName(const std::string& name);

struct EnrolledMachine {
    std::string name;
    std::string serial; // the certificate's serial number, hex
    EaIdRanges ids;
    bool revoked = false;
};

// What identifies one version of LinkMachines.ini: another file renamed over it, a write or a
// change of its permissions changes it.
struct MachinesFileStamp {
    bool exists = false;
    uint64_t device = 0, inode = 0, size = 0, mode = 0;
    int64_t modified = 0, changed = 0; // nanoseconds
    bool operator==(const MachinesFileStamp&) const = default;
};
// The stamp of LinkMachines.ini as it stands now (a symbolic link's own).
MachinesFileStamp StampOfMachinesFile(const std::string& deskDir);

// What reading LinkMachines.ini found.
struct MachinesRead {
    bool ok = false; // read; a missing file is read as no machine enrolled
    std::vector<EnrolledMachine> machines;
    std::string error;       // why it was not read
    MachinesFileStamp stamp; // of the version read
};
// Reads LinkMachines.ini. A section that does not parse (a bad name, no serial, unreadable IDs)
// is left out: such a machine cannot connect. The file is not read at all (ok is false, with
// the reason) when it is no regular file (a symbolic link included), when group or others may
// write it, or when it cannot be read (no descriptor left, say).
MachinesRead ReadEnrolledMachines(const std::string& deskDir);
// The enrolled machines; LinkError with the reason when the file is there but is not read.
std::vector<EnrolledMachine> LoadEnrolledMachines(const std::string& deskDir);

// The desk's key and certificate. Throws LinkError with the reason when the files exist but
// cannot be used (unreadable, not PEM, only one of the two, readable by others); nothing is
// then overwritten. When neither exists, both are created (mode 0600) and `created` is set.
struct DeskCredentials {
    std::string keyPem;
    std::string certPem;
    std::string fingerprint; // SHA-256 of the certificate, "AB:CD:..."
};
DeskCredentials LoadOrCreateDeskCredentials(const std::string& deskDir, bool* created = nullptr);

// Signs a client certificate for `name` with the desk's key, records the machine with its EA
// IDs in LinkMachines.ini and writes the machine's file to `outFile` (mode 0600). A name that
// is enrolled and not revoked, or IDs that overlap another machine's, are refused (LinkError).
// A revoked name may be enrolled again: its new certificate replaces the old one.
// LinkMachines.ini is replaced in one step by a file of mode 0600; one that is not read (see
// ReadEnrolledMachines) is refused and left as it is.
void EnrolMachine(const std::string& deskDir, const std::string& name, const EaIdRanges& ids,
                  const std::string& outFile);
// Marks the machine revoked: its certificate no longer connects. LinkError when it is not
// enrolled. LinkMachines.ini is written as by EnrolMachine.
void RevokeMachine(const std::string& deskDir, const std::string& name);

// The SHA-256 fingerprint of the first certificate in `pem`; empty when there is none.
std::string CertificateFingerprint(const std::string& pem);

} // namespace quorvel
