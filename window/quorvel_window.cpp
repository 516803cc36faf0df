// quorvel-window: the desk's window for EAs that send window messages, run under Wine.
//
// It owns a window of class "TForm3" captioned "Quorvel" and forwards every message of the
// protocol's list to the desk as one record of the link, answering with the desk's Result.
// It holds no desk logic and no state beyond its connections: the desk handles every message.
//
// While the desk takes its time over an answer (a WM_COPYDATA box waits for the operator, a
// report waits for the journal), the window serves the messages other EAs send meanwhile, as
// the desk's own window does inside its modal boxes: each of them goes to the desk on a
// connection of its own, one level deeper, and returns before the message it interrupted.
//
// A window that has lost the desk answers 0, the value SendMessage gives when the desk's
// window is not there, and connects again in the background.

// The protocol's list first: winuser.h defines WM_COPYDATA and WM_APP as macros.
#include "platform/messages.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "window/posixside.h"

namespace {

using namespace quorvel;
using namespace quorvel::window;

// How long the window waits for an answer before it also serves other EAs' messages: most
// answers come within it, and a wait that ends by itself costs no more than the answer.
constexpr int kDirectWaitMs = 1;
// Connections one inside the other; at the deepest the window waits without serving others.
constexpr int kMaxDepth = 64;
// While the desk is away, how often the window tries to connect in the background, and the
// pauses between attempts after a failed one: the first at once, then growing up to the longest.
constexpr UINT kCheckMs = 50;
constexpr int64_t kFirstRetryUs = 50'000;
constexpr int64_t kLongestRetryUs = 500'000;
constexpr UINT_PTR kRetryTimer = 1;
// The window's stack: the nested handling of messages goes as deep as kMaxDepth.
constexpr SIZE_T kStackBytes = 16u << 20;

const wchar_t kClassName[] = L"TForm3";
const wchar_t kCaption[] = L"Quorvel";

// One connection to the desk, used by the messages handled at one level of nesting. A
// helper thread watches its socket while the window serves other EAs.
struct Slot {
    int fd = -1;
    HANDLE watch = nullptr;    // auto-reset: the helper starts watching
    HANDLE readable = nullptr; // auto-reset: the socket has something to read
    HANDLE helper = nullptr;
};

class Forwarder {
public:
    explicit Forwarder(std::string path) : m_path(std::move(path)) {
        m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }

    HANDLE StopEvent() const { return m_stop; }
    void SetWindow(HWND hwnd) { m_hwnd = hwnd; }
    const std::string& Path() const { return m_path; }

    // The desk's answer to one message, or 0 without a desk.
    int32_t Forward(int32_t msg, int32_t wparam, int32_t lparam) {
        const int level = m_depth;
        if (Stopping() || level >= kMaxDepth) return 0; // the deepest level serves no others
        Slot& s = m_slots[level];
        if (!Ready(s, level)) return 0;
        int32_t result = 0;
        if (!Exchange(s, level, TMessage{msg, wparam, lparam, 0}, result)) return 0;
        return result;
    }

    // The background attempt to connect while the desk is away (a timer of the window's loop),
    // so that the first message after its return reaches it.
    void Check() {
        if (Stopping() || m_depth > 0) return;
        Ready(m_slots[0], 0);
    }

private:
    bool Stopping() const { return WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0; }

    // The slot's connection, made when it has none and the pause after the last failure is
    // over. A new connection first tells the desk that several EAs speak through it.
    bool Ready(Slot& s, int level) {
        if (s.fd >= 0) {
            if (StillIdle(s.fd)) return true;
            Lost(s, "the desk closed the connection");
        }
        const int64_t now = NowMicros();
        if (now < m_retryAt) return false;
        std::string why;
        const int fd = ConnectDesk(m_path, why);
        if (fd < 0) {
            Failed(why);
            return false;
        }
        s.fd = fd;
        int32_t taken = 0;
        if (!Exchange(s, level, TMessage{kSharedConnection, 0, 0, 0}, taken)) {
            Failed("the desk closed the new connection");
            return false;
        }
        if (taken != kSharedConnectionTaken && !m_toldUnshared) {
            std::fprintf(stderr,
                         "quorvel-window: the desk at %s does not know connections that several EAs "
                         "share (it answered %d); it may take their reports for one EA's\n",
                         m_path.c_str(), taken);
            m_toldUnshared = true;
        }
        m_retryAt = 0;
        m_retryUs = 0;
        if (level == 0 && m_hwnd) KillTimer(m_hwnd, kRetryTimer);
        if (m_toldLost || !m_toldReached) {
            std::fprintf(stderr, "quorvel-window: forwarding to the desk at %s\n", m_path.c_str());
            m_toldReached = true;
            m_toldLost = false;
        }
        return true;
    }

    // One record out and its answer back. Whatever other EAs send meanwhile is served one
    // level deeper once the answer takes longer than a moment.
    bool Exchange(Slot& s, int level, const TMessage& m, int32_t& result) {
        unsigned char rec[16];
        EncodeRecord(m, rec);
        if (!SendRecord(s.fd, rec)) {
            Lost(s, "the connection broke");
            return false;
        }
        ++m_depth;
        unsigned have = 0;
        const bool deepest = level + 1 >= kMaxDepth;
        Answer a = AwaitAnswer(s.fd, rec, have, deepest ? -1 : kDirectWaitMs);
        while (a == Answer::NotYet) {
            if (!ServeOthersUntilReadable(s)) {
                --m_depth;
                Lost(s, "the window is ending");
                return false;
            }
            a = AwaitAnswer(s.fd, rec, have, 0);
        }
        --m_depth;
        if (a == Answer::Broken) {
            Lost(s, "the desk closed the connection");
            return false;
        }
        result = DecodeResult(rec);
        return true;
    }

    // Serves the messages sent to the window until the slot's socket is readable; false
    // when the window is to end first.
    bool ServeOthersUntilReadable(Slot& s) {
        if (!s.helper && !StartHelper(s)) {
            WaitReadable(s.fd); // no thread to watch for us: wait without serving others
            return true;
        }
        SetEvent(s.watch);
        const HANDLE handles[2] = {s.readable, m_stop};
        for (;;) {
            const DWORD w = MsgWaitForMultipleObjectsEx(2, handles, INFINITE, QS_SENDMESSAGE, 0);
            if (w == WAIT_OBJECT_0) return true;
            if (w == WAIT_OBJECT_0 + 2) {
                MSG msg;
                PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
                continue;
            }
            // Stopping: wake the helper and let it go before the socket is closed.
            Hangup(s.fd);
            WaitForSingleObject(s.readable, INFINITE);
            return false;
        }
    }

    static DWORD WINAPI Watch(void* arg) {
        Slot& s = *static_cast<Slot*>(arg);
        for (;;) {
            WaitForSingleObject(s.watch, INFINITE);
            WaitReadable(s.fd);
            SetEvent(s.readable);
        }
    }

    static bool StartHelper(Slot& s) {
        s.watch = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        s.readable = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (s.watch && s.readable) s.helper = CreateThread(nullptr, 64 * 1024, Watch, &s, 0, nullptr);
        return s.helper != nullptr;
    }

    void Lost(Slot& s, const char* why) {
        if (s.fd >= 0) CloseFd(s.fd);
        s.fd = -1;
        if (m_hwnd && !Stopping()) SetTimer(m_hwnd, kRetryTimer, kCheckMs, nullptr);
        if (!m_toldLost && !Stopping()) {
            std::fprintf(
                stderr,
                "quorvel-window: lost the desk at %s (%s); messages are answered 0 until it is back\n",
                m_path.c_str(), why);
            m_toldLost = true;
        }
    }

    void Failed(const std::string& why) {
        m_retryUs = m_retryUs == 0 ? kFirstRetryUs : std::min(m_retryUs * 2, kLongestRetryUs);
        m_retryAt = NowMicros() + m_retryUs;
        if (m_hwnd && !Stopping()) SetTimer(m_hwnd, kRetryTimer, kCheckMs, nullptr);
        if (!m_toldLost && !Stopping()) {
            std::fprintf(stderr,
                         "quorvel-window: no desk at %s (%s); messages are answered 0 until it answers\n",
                         m_path.c_str(), why.c_str());
            m_toldLost = true;
        }
    }

    static void EncodeRecord(const TMessage& m, unsigned char out[16]) {
        const int32_t v[4] = {m.Msg, m.WParam, m.LParam, m.Result};
        for (int i = 0; i < 4; ++i) {
            const auto u = static_cast<uint32_t>(v[i]);
            for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<unsigned char>(u >> (8 * b));
        }
    }

    static int32_t DecodeResult(const unsigned char in[16]) {
        uint32_t u = 0;
        for (int b = 0; b < 4; ++b) u |= uint32_t{in[12 + b]} << (8 * b);
        return static_cast<int32_t>(u);
    }

    std::string m_path;
    Slot m_slots[kMaxDepth];
    int m_depth = 0;
    int64_t m_retryAt = 0;
    int64_t m_retryUs = 0;
    bool m_toldLost = false;
    bool m_toldReached = false;
    bool m_toldUnshared = false;
    HANDLE m_stop = nullptr;
    HWND m_hwnd = nullptr;
};

Forwarder* g_forwarder = nullptr;

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    const auto number = static_cast<int32_t>(msg);
    if (MessageIndex(number) >= 0) {
        int32_t l = static_cast<int32_t>(lparam);
        if (number == EAMsg::NewDataCompanyName) {
            // The structure's dwData travels in LParam.
            const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            l = cds ? static_cast<int32_t>(cds->dwData) : 0;
        }
        return g_forwarder->Forward(number, static_cast<int32_t>(wparam), l);
    }
    switch (msg) {
    case WM_TIMER:
        g_forwarder->Check();
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

struct WindowThread {
    Forwarder* forwarder;
    HANDLE created; // set once the window exists (or could not be made)
    HWND hwnd = nullptr;
    DWORD threadId = 0;
    int exitCode = 0;
};

DWORD WINAPI RunWindow(void* arg) {
    auto& w = *static_cast<WindowThread*>(arg);
    w.threadId = GetCurrentThreadId();
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    if (!RegisterClassW(&wc)) {
        std::fprintf(stderr, "quorvel-window: cannot register the window class (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        w.exitCode = 1;
        SetEvent(w.created);
        return 1;
    }
    // Never shown: the EAs find it by its class and caption, and only send it messages.
    w.hwnd = CreateWindowExW(0, kClassName, kCaption, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 400,
                             300, nullptr, nullptr, wc.hInstance, nullptr);
    if (!w.hwnd) {
        std::fprintf(stderr, "quorvel-window: cannot create the window (error %lu); is DISPLAY set?\n",
                     static_cast<unsigned long>(GetLastError()));
        w.exitCode = 1;
        SetEvent(w.created);
        return 1;
    }
    g_forwarder->SetWindow(w.hwnd);
    g_forwarder->Check();
    SetEvent(w.created);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    if (IsWindow(w.hwnd))
        DestroyWindow(w.hwnd);
    else
        std::fprintf(stderr, "quorvel-window: the window was closed\n");
    WakeStopWaiter();
    return 0;
}

int Usage(FILE* out) {
    std::fprintf(out, "usage: quorvel-window [--socket PATH]\n"
                      "  Owns the window of class \"TForm3\" (caption \"Quorvel\") under Wine and forwards\n"
                      "  the EAs' messages to the desk at PATH (default: the desk's own socket,\n"
                      "  $XDG_RUNTIME_DIR/Quorvel/TForm3 or /tmp/Quorvel-<uid>/TForm3).\n"
                      "  Prints \"ready\" once the window exists; ends on SIGTERM, SIGINT or SIGHUP.\n");
    return out == stdout ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--socket" && i + 1 < argc && *argv[i + 1]) {
            path = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            return Usage(stdout);
        } else {
            std::fprintf(stderr, "quorvel-window: unknown argument \"%s\"\n", arg.c_str());
            return Usage(stderr);
        }
    }
    if (path.empty()) path = DefaultSocketPath();

    CatchStopSignals();
    WriteProcessId();
    Forwarder forwarder(path);
    g_forwarder = &forwarder;

    WindowThread w{&forwarder, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE thread =
        CreateThread(nullptr, kStackBytes, RunWindow, &w, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) {
        std::fprintf(stderr, "quorvel-window: cannot start the window's thread\n");
        return 1;
    }
    WaitForSingleObject(w.created, INFINITE);
    if (w.exitCode != 0) return w.exitCode;
    std::printf("ready\n");
    std::fflush(stdout);

    // A stop signal ends the window's loop: a message waiting for the desk is answered 0.
    const int sig = WaitForStop();
    SetEvent(forwarder.StopEvent());
    PostThreadMessageW(w.threadId, WM_QUIT, 0, 0);
    WaitForSingleObject(thread, INFINITE);
    if (sig != 0) std::fprintf(stderr, "quorvel-window: ended by signal %d\n", sig);
    return 0;
}
