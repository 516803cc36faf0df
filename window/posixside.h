#pragma once
// The Unix side of quorvel-window: the desk's socket, the stop signals and the process id.
// It is compiled apart from the window's Win32 side, as Wine's headers and the system's
// socket headers do not go together in one file; this header includes neither.
#include <cstdint>
#include <string>

namespace quorvel::window {

// The desk's socket when none is named: $XDG_RUNTIME_DIR/Quorvel/TForm3, or
// /tmp/Quorvel-<uid>/TForm3 (the desk's own rule, LinkSocketPath).
std::string DefaultSocketPath();

// Connects to the desk's socket without waiting (a desk whose queue of new connections is
// full counts as not answering). Returns the descriptor, or -1 with the reason in `why`.
int ConnectDesk(const std::string& path, std::string& why);

// Writes one 16-byte record; false when the connection is broken.
bool SendRecord(int fd, const unsigned char record[16]);

enum class Answer { Whole, Broken, NotYet };
// Reads the answer into `record`, `have` bytes of which arrived before, waiting up to
// `timeoutMs` (-1: as long as it takes) for the rest.
Answer AwaitAnswer(int fd, unsigned char record[16], unsigned& have, int timeoutMs);

// Waits until the descriptor has something to read or is hung up.
void WaitReadable(int fd);

// An idle connection (no record in flight) that shows anything to read has been hung up
// (or broken the protocol): false then.
bool StillIdle(int fd);

// Ends the connection in both directions (a thread waiting on it wakes), then closes it.
void Hangup(int fd);
void CloseFd(int fd);

// SIGTERM, SIGINT and SIGHUP from now on only note the signal; WaitForStop returns its number
// once one came, or 0 after WakeStopWaiter.
void CatchStopSignals();
int WaitForStop();
void WakeStopWaiter();

// The process id as the system knows it, written to the file that QUORVEL_WINDOW_PIDFILE
// names (the launcher forwards its signals there); nothing when it is unset.
void WriteProcessId();

// The monotonic clock in microseconds.
int64_t NowMicros();

} // namespace quorvel::window
