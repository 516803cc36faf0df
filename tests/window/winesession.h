#pragma once
// Wine for the tests and benchmarks of quorvel-window: an X server of their own (Xvfb), a Wine
// prefix of their own (a copy of one prepared once per build, its large system folders by hard
// links), the window program, and Windows EAs driven a line at a time.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quorvel::wine {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

// A program started with its stdin and stdout on pipes and its stderr in a file.
class Child {
public:
    Child(const std::vector<std::string>& argv, const Env& env, const fs::path& stderrFile) {
        std::signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            const int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (err >= 0) dup2(err, 2);
            for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~Child() {
        CloseStdin();
        if (m_out >= 0) close(m_out);
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return m_pid; }

    bool WriteLine(const std::string& line) {
        const std::string all = line + "\n";
        size_t done = 0;
        while (done < all.size()) {
            const ssize_t n = write(m_in, all.data() + done, all.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    void CloseStdin() {
        if (m_in >= 0) close(m_in);
        m_in = -1;
    }

    // The next line of its stdout; false at its end or when none came within `timeoutMs`.
    bool ReadLine(std::string& line, int timeoutMs = 60000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (const size_t nl = m_buf.find('\n'); nl != std::string::npos) {
                line = m_buf.substr(0, nl);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                m_buf.erase(0, nl + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() < 0) return false;
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
            char chunk[65536];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0) return false;
            m_buf.append(chunk, static_cast<size_t>(n));
        }
    }
    // Whether a whole line has come (without waiting for one).
    bool LineWaiting() {
        pollfd p{m_out, POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
            char chunk[4096];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0) break;
            m_buf.append(chunk, static_cast<size_t>(n));
        }
        return m_buf.find('\n') != std::string::npos;
    }

    // Sends `sig` and waits for the end: the exit code, -1 for a death by a signal, -2 when it
    // had not ended after `timeoutMs` (it is then killed).
    int Stop(int sig = SIGTERM, int timeoutMs = 30000) {
        if (m_pid <= 0) return -3;
        kill(m_pid, sig);
        return Wait(timeoutMs);
    }
    int Wait(int timeoutMs = 30000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) != m_pid) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
                m_pid = -1;
                return -2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::string m_buf;
};

// Runs a command to its end; its exit code (-1: it could not run or was killed).
inline int Run(const std::vector<std::string>& argv, const Env& env, const fs::path& logFile) {
    Child c(argv, env, logFile);
    c.CloseStdin();
    return c.Wait(600000);
}

// An X server of its own, on a display number it picks itself.
class Xvfb {
public:
    explicit Xvfb(const fs::path& log) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        m_pid = fork();
        if (m_pid == 0) {
            const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (err >= 0) {
                dup2(err, 1);
                dup2(err, 2);
            }
            dup2(fds[1], 3); // -displayfd writes the number it took here
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start (see " + log.string() + ")");
        m_display = ":" + number;
    }
    ~Xvfb() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// What every Wine program of a session gets: its display and prefix, and quiet.
inline Env WineEnv(const std::string& display, const fs::path& prefix) {
    return {{"DISPLAY", display},
            {"WINEPREFIX", prefix.string()},
            {"WINEDEBUG", "-all"},
            // No offer to install Mono or Gecko: nothing here needs them.
            {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
}

// Waits until the prefix's wineserver has ended (after its last program, or -k).
inline void EndWineServer(const Env& env, const fs::path& log, bool kill) {
    if (kill) Run({"wineserver", "-k"}, env, log);
    Run({"wineserver", "-w"}, env, log);
}

// The prefix the tests copy, made once: wineboot in a folder beside it, renamed into place when
// done, so that a prefix that exists is whole. Empty on success, otherwise what failed.
inline std::string PreparePrefix(const fs::path& prefix) {
    if (fs::exists(prefix / "system.reg")) return "";
    const fs::path making = prefix.string() + ".making-" + std::to_string(getpid());
    fs::remove_all(making);
    fs::create_directories(making.parent_path());
    const fs::path log = prefix.string() + ".log";
    try {
        Xvfb x(log);
        const Env env = WineEnv(x.Display(), making);
        const int code = Run({"wineboot", "-i"}, env, log);
        EndWineServer(env, log, false);
        if (code != 0 || !fs::exists(making / "system.reg"))
            return "wineboot failed (exit code " + std::to_string(code) + "; see " + log.string() + ")";
    } catch (const std::exception& e) {
        return e.what();
    }
    std::error_code ec;
    fs::rename(making, prefix, ec);
    if (ec && !fs::exists(prefix / "system.reg")) return "cannot move the prefix into place: " + ec.message();
    fs::remove_all(making, ec);
    return "";
}

// A prefix of one's own: the system folders (Wine's DLLs, read only) hard-linked to the
// prepared prefix's, everything else copied, as Wine writes some files in place.
inline void ClonePrefix(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = it->path().lexically_relative(from);
        const fs::path dest = to / rel;
        const std::string r = rel.generic_string();
        const bool system =
            r.rfind("drive_c/windows/system32/", 0) == 0 || r.rfind("drive_c/windows/syswow64/", 0) == 0;
        if (it->is_symlink()) {
            fs::copy_symlink(it->path(), dest);
            it.disable_recursion_pending();
        } else if (it->is_directory()) {
            fs::create_directories(dest);
        } else if (system) {
            std::error_code ec;
            fs::create_hard_link(it->path(), dest, ec);
            if (ec) fs::copy_file(it->path(), dest);
        } else {
            fs::copy_file(it->path(), dest);
        }
    }
}

// An X server, a prefix and the programs run in them; at its end every Wine program of the
// prefix is ended and its wineserver waited for.
class Session {
public:
    Session(const fs::path& root, const fs::path& preparedPrefix) : m_root(root), m_x(root / "xvfb.log") {
        const std::string why = PreparePrefix(preparedPrefix);
        if (!why.empty()) throw std::runtime_error("no Wine prefix: " + why);
        ClonePrefix(preparedPrefix, root / "prefix");
        m_env = WineEnv(m_x.Display(), root / "prefix");
    }
    ~Session() {
        m_children.clear();
        EndWineServer(m_env, m_root / "wineserver.log", true);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const Env& Environment() const { return m_env; }
    const fs::path& Root() const { return m_root; }

    // A program in the session, its stderr in root/<name>.log.
    Child& Start(const std::string& name, std::vector<std::string> argv, const Env& extra = {}) {
        Env env = m_env;
        env.insert(env.end(), extra.begin(), extra.end());
        m_children.push_back(std::make_unique<Child>(argv, env, m_root / (name + ".log")));
        return *m_children.back();
    }

    std::string Log(const std::string& name) const {
        std::ifstream in(m_root / (name + ".log"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    fs::path m_root;
    Xvfb m_x;
    Env m_env;
    std::vector<std::unique_ptr<Child>> m_children;
};

} // namespace quorvel::wine
