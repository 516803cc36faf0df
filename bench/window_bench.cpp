// What the window adds: a Windows EA's round trip through quorvel-window under Wine against an
// EA's round trip on the desk's socket, measured in the same run in alternating rounds, and the
// messages per second that 20 and 200 window EAs get through, beside the same EAs on the
// socket. The built desk runs in a folder of its own; the window and the EAs in their own Xvfb
// and Wine prefix. Every figure is printed with the load average at its end.
//
//   window_bench [--rounds R] [--per-round N] [--seconds S]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ealink.h"
#include "platform/messages.h"
#include "tests/e2e/desk_process.h"
#include "tests/window/winesession.h"

using namespace quorvel;
using quorvel::e2e::DeskProcess;
namespace fs = std::filesystem;

namespace {

// Reads the first three fields of /proc/loadavg, the 1, 5 and 15 minute averages; if the file
// can't be read, the three fields stay empty.
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return "load average " + a + " " + b + " " + c;
}

// Takes the samples by value, so sorting leaves the caller's vector in its order. The index is p
// times the count, truncated and clamped to the last sample: 1000 samples at p 0.99 give index
// 990, and 1 sample at p 0.99 gives index 0. No samples give 0.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The same quoting as the Windows EA's "load": bid, ask, complete, back to back.
long long QuoteOnSocket(const std::string& path, int eas, int seconds, double& elapsedUs) {
    // Each thread adds its own count once, after its deadline, so the threads share no counter
    // while they quote.
    std::atomic<long long> total{0};
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < eas; ++i) {
        // IDs run from 1 to eas. The lambda captures start by reference, so every thread stops at
        // the same deadline.
        threads.emplace_back([&, id = i + 1] {
            LinkClient c;
            // A thread that fails to connect adds no messages, but the elapsed time in the rate
            // still covers it.
            if (!c.Connect(path)) return;
            long long n = 0;
            int32_t price = 120000 + id;
            const auto end = start + std::chrono::seconds(seconds);
            while (std::chrono::steady_clock::now() < end) {
                c.Send(EAMsg::NewDataBid, id, price);
                c.Send(EAMsg::NewDataAsk, id, price + 5);
                c.Send(EAMsg::DataComplete, id, 0);
                n += 3;
                // n steps 3, 6, 9, 12, and so on. The price falls while bit 8 of n is clear (n 3
                // gives 3 & 8 = 0, so -1) and rises while it is set (n 9 gives +1), which keeps
                // the price wandering near where it started.
                price += (n & 8) ? 1 : -1;
            }
            total += n;
        });
    }
    for (auto& t : threads) t.join();
    // The span runs from before the first thread is created to after the last join, so thread
    // start-up and connecting are inside it.
    elapsedUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    return total.load();
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 10, perRound = 1000, seconds = 5;
    // Arguments are read in flag-value pairs. Unknown flags are skipped, a trailing flag without a
    // value is ignored, and atoi turns a non-number into 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int v = std::atoi(argv[i + 1]);
        if (a == "--rounds")
            rounds = v;
        else if (a == "--per-round")
            perRound = v;
        else if (a == "--seconds")
            seconds = v;
    }
    const fs::path base = fs::path(QUORVEL_WINDOW_TEST_DIR) / "runs";
    fs::create_directories(base);
    std::string tmpl = (base / "bench-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in tmpl's own buffer, which is why root is built from tmpl
    // afterwards.
    if (!mkdtemp(tmpl.data())) return 1;
    const fs::path root = tmpl;

    int code = 0;
    {
        // The session and the desk live in this block, so their destructors run before remove_all
        // deletes the folder they use.
        wine::Session session(root / "wine", fs::path(QUORVEL_WINDOW_TEST_DIR) / "wineprefix");
        fs::create_directories(root / "desk" / "bin");
        // The desk's settings are written before it starts, with CRLF line ends.
        std::ofstream(root / "desk" / "bin" / "config.ini", std::ios::binary)
            << "[Defaults]\r\nTables=20\r\nAutoSaveMinutes=0\r\nAlertLevel=-1\r\n";
        DeskProcess desk(root / "desk");
        if (!desk.Start()) {
            std::fprintf(stderr, "window_bench: the desk did not start\n%s", desk.StdErr().c_str());
            return 1;
        }
        wine::Child& window =
            session.Start("window", {QUORVEL_WINDOW_LAUNCHER, "--socket", desk.SocketPath()});
        std::string line;
        // The window's first output line must be exactly "ready".
        if (!window.ReadLine(line) || line != "ready") {
            std::fprintf(stderr, "window_bench: the window did not start\n%s", session.Log("window").c_str());
            return 1;
        }

        // Round trips: GetEALoopTime, which the desk answers from its settings bar.
        wine::Child& ea = session.Start("ea", {"wine", QUORVEL_WINDOW_EA64});
        ea.WriteLine("find");
        // rfind with position 0 only checks that the reply begins with "found".
        if (!ea.ReadLine(line) || line.rfind("found", 0) != 0) return 1;
        LinkClient socketEA;
        if (!socketEA.Connect(desk.SocketPath())) return 1;
        std::vector<double> viaWindow, viaSocket;
        // Each round times a batch on the socket and then a batch through the window, so both see
        // much the same machine load.
        for (int r = 0; r < rounds; ++r) {
            for (int i = 0; i < perRound; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                // Each socket sample is the duration of one Send call.
                socketEA.Send(EAMsg::GetEALoopTime, 0, 0);
                viaSocket.push_back(
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            }
            ea.WriteLine("rtt " + std::to_string(perRound) + " WM_APP+600 0 0");
            if (!ea.ReadLine(line, 600000)) return 1;
            // The first three characters of the reply are skipped; every number after them is one
            // round-trip sample in microseconds.
            std::istringstream in(line.substr(3));
            for (double us; in >> us;) viaWindow.push_back(us);
        }
        const std::string loadRtt = LoadAverage();
        std::printf("round trip (GetEALoopTime), %d rounds of %d, alternating:\n", rounds, perRound);
        std::printf("  window (Windows EA, SendMessage):  p50 %7.1f us  p99 %7.1f us\n",
                    Percentile(viaWindow, 0.5), Percentile(viaWindow, 0.99));
        std::printf("  socket (EA on the Unix socket):    p50 %7.1f us  p99 %7.1f us\n",
                    Percentile(viaSocket, 0.5), Percentile(viaSocket, 0.99));
        // The max keeps the ratio finite when the socket median rounds to 0.
        std::printf("  window / socket at p50: %.1f   (%s)\n",
                    Percentile(viaWindow, 0.5) / std::max(0.001, Percentile(viaSocket, 0.5)),
                    loadRtt.c_str());
        std::fflush(stdout);

        // Messages per second: EAs quoting back to back, one EA thread each, ten per terminal
        // process beyond twenty.
        for (int eas : {20, 200}) {
            // 20 EAs run as 20 processes of 1 each; 200 EAs run as 20 processes of 10 each.
            const int perProcess = eas <= 20 ? 1 : 10;
            std::vector<wine::Child*> terminals;
            for (int p = 0; p < eas / perProcess; ++p) {
                terminals.push_back(&session.Start("load" + std::to_string(eas) + "-" + std::to_string(p),
                                                   {"wine", QUORVEL_WINDOW_EA64}));
                // All terminals are started and sent "find" before any answer is read, so they
                // start up side by side.
                terminals.back()->WriteLine("find");
            }
            for (wine::Child* t : terminals)
                if (!t->ReadLine(line) || line.rfind("found", 0) != 0) return 1;
            for (size_t p = 0; p < terminals.size(); ++p)
                terminals[p]->WriteLine("load " + std::to_string(perProcess) + " " + std::to_string(seconds) +
                                        " " + std::to_string(1 + static_cast<int>(p) * perProcess));
            long long messages = 0, wrong = 0;
            double longest = 0;
            for (wine::Child* t : terminals) {
                if (!t->ReadLine(line, 600000)) return 1;
                long long m = 0, us = 0, w = 0;
                // The reply gives messages, microseconds and wrong answers; a field that is
                // missing stays 0.
                std::sscanf(line.c_str(), "load %lld %lld %lld", &m, &us, &w);
                messages += m;
                wrong += w;
                // The processes ran at the same time, so the longest one's span is used as the
                // span for all of them.
                longest = std::max(longest, static_cast<double>(us));
                t->WriteLine("quit");
            }
            const std::string loadWindow = LoadAverage();
            double socketUs = 0;
            // The socket run follows the window run with the same EA count and the same duration.
            const long long socketMessages = QuoteOnSocket(desk.SocketPath(), eas, seconds, socketUs);
            const std::string loadSocket = LoadAverage();
            std::printf("%3d EAs quoting for %d s:\n", eas, seconds);
            std::printf("  window: %9.0f messages/s, %lld wrong answers   (%s)\n", messages * 1e6 / longest,
                        wrong, loadWindow.c_str());
            std::printf("  socket: %9.0f messages/s                    (%s)\n",
                        socketMessages * 1e6 / socketUs, loadSocket.c_str());
            std::fflush(stdout);
            // The OR keeps the exit code at 1 once any size has had a wrong answer.
            code |= wrong != 0;
        }
        desk.Stop();
    }
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing, and it leaves the exit code as
    // it is.
    fs::remove_all(root, ec);
    return code;
}
