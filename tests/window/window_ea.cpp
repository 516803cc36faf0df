// A Windows EA for the tests and benchmarks of quorvel-window, built with mingw-w64 and run
// under Wine: it finds the desk's window by its class, as an EA in a terminal does, and sends
// it the protocol's messages with SendMessage (WM_COPYDATA with a COPYDATASTRUCT).
//
// It reads commands from stdin, one a line, and answers each with one line on stdout:
//   find                    "found <caption>" once a window of class "TForm3" exists
//                           (it waits up to 20 s), otherwise "none"
//   send MSG WPARAM LPARAM  the message's result as a signed 32-bit number; MSG is a number
//                           (decimal or 0x hex) or a name of the list ("WM_APP+400",
//                           "WM_COPYDATA", "OrderQuestion"); WM_COPYDATA carries LPARAM
//                           as the structure's dwData
//   rtt N MSG WPARAM LPARAM "rtt" and the N round trips' times in microseconds
//   load EAS SECONDS FIRST  EAS threads, EA IDs FIRST.., each quoting back to back (bid, ask,
//                           complete) for SECONDS: "load <messages> <microseconds> <wrong
//                           answers>"
//   quit                    ends (as does the end of stdin)
// Exit code 0, or 2 when a command could not be read.

// The protocol's list first: winuser.h defines WM_COPYDATA and WM_APP as macros.
#include "platform/messages.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace quorvel;

HWND g_window = nullptr;

bool ParseNumber(const char* text, int32_t& out) {
    const std::optional<int32_t> msg = ParseMessage(text);
    if (msg) out = *msg;
    return msg.has_value();
}

int32_t Send(int32_t msg, int32_t wparam, int32_t lparam) {
    const auto w = static_cast<WPARAM>(static_cast<uint32_t>(wparam));
    if (msg == EAMsg::NewDataCompanyName) {
        static char text[] = "Quorvel EA";
        COPYDATASTRUCT cds{};
        cds.dwData = static_cast<ULONG_PTR>(static_cast<uint32_t>(lparam));
        cds.cbData = sizeof text;
        cds.lpData = text;
        return static_cast<int32_t>(SendMessageA(g_window, WM_COPYDATA, w, reinterpret_cast<LPARAM>(&cds)));
    }
    return static_cast<int32_t>(
        SendMessageA(g_window, static_cast<UINT>(msg), w, static_cast<LPARAM>(lparam)));
}

double Micros(LARGE_INTEGER from, LARGE_INTEGER to) {
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1e6 / static_cast<double>(freq.QuadPart);
}

struct Load {
    int32_t ea;
    double seconds;
    long long messages = 0;
    long long wrong = 0;
};

DWORD WINAPI Quote(void* arg) {
    Load& l = *static_cast<Load*>(arg);
    LARGE_INTEGER start, now;
    QueryPerformanceCounter(&start);
    int32_t price = 120000 + l.ea;
    for (;;) {
        l.wrong += Send(EAMsg::NewDataBid, l.ea, price) != 2;
        l.wrong += Send(EAMsg::NewDataAsk, l.ea, price + 5) != 1;
        l.wrong += Send(EAMsg::DataComplete, l.ea, 0) != 5;
        l.messages += 3;
        price += (l.messages & 8) ? 1 : -1;
        QueryPerformanceCounter(&now);
        if (Micros(start, now) >= l.seconds * 1e6) return 0;
    }
}

void Reply(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main() {
    char line[512];
    while (std::fgets(line, sizeof line, stdin)) {
        char cmd[32] = {}, a[64] = {}, b[64] = {}, c[64] = {}, d[64] = {};
        const int n = std::sscanf(line, "%31s %63s %63s %63s %63s", cmd, a, b, c, d);
        if (n <= 0) continue;
        const std::string command = cmd;
        if (command == "quit") break;
        if (command == "find") {
            for (int i = 0; i < 200 && !g_window; ++i) {
                g_window = FindWindowW(L"TForm3", nullptr);
                if (!g_window) Sleep(100);
            }
            wchar_t caption[64] = {};
            if (g_window) GetWindowTextW(g_window, caption, 64);
            char utf8[256] = {};
            WideCharToMultiByte(CP_UTF8, 0, caption, -1, utf8, sizeof utf8, nullptr, nullptr);
            Reply(g_window ? std::string("found ") + utf8 : "none");
            continue;
        }
        int32_t msg = 0, w = 0, l = 0;
        if (command == "send" && n == 4 && ParseNumber(a, msg) && ParseNumber(b, w) && ParseNumber(c, l)) {
            Reply(std::to_string(Send(msg, w, l)));
            continue;
        }
        int32_t count = 0;
        if (command == "rtt" && n == 5 && ParseNumber(a, count) && count > 0 && ParseNumber(b, msg) &&
            ParseNumber(c, w) && ParseNumber(d, l)) {
            std::string out = "rtt";
            char buf[32];
            for (int32_t i = 0; i < count; ++i) {
                LARGE_INTEGER t0, t1;
                QueryPerformanceCounter(&t0);
                Send(msg, w, l);
                QueryPerformanceCounter(&t1);
                std::snprintf(buf, sizeof buf, " %.1f", Micros(t0, t1));
                out += buf;
            }
            Reply(out);
            continue;
        }
        int32_t eas = 0, seconds = 0, first = 0;
        if (command == "load" && n == 4 && ParseNumber(a, eas) && eas > 0 && ParseNumber(b, seconds) &&
            ParseNumber(c, first)) {
            std::vector<Load> loads;
            for (int32_t i = 0; i < eas; ++i) loads.push_back(Load{first + i, double(seconds)});
            std::vector<HANDLE> threads;
            LARGE_INTEGER t0, t1;
            QueryPerformanceCounter(&t0);
            for (Load& ld : loads) threads.push_back(CreateThread(nullptr, 0, Quote, &ld, 0, nullptr));
            for (HANDLE t : threads) {
                WaitForSingleObject(t, INFINITE);
                CloseHandle(t);
            }
            QueryPerformanceCounter(&t1);
            long long messages = 0, wrong = 0;
            for (const Load& ld : loads) {
                messages += ld.messages;
                wrong += ld.wrong;
            }
            Reply("load " + std::to_string(messages) + " " +
                  std::to_string(static_cast<long long>(Micros(t0, t1))) + " " + std::to_string(wrong));
            continue;
        }
        std::fprintf(stderr, "window_ea: cannot read \"%s\"\n", line);
        return 2;
    }
    return 0;
}
