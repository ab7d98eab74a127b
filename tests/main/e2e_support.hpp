// Helpers of the end-to-end tests: child processes that are always killed and reaped, a scratch
// working directory, a port where str2str can listen, and an RTCM 3 frame splitter.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dnet/loopback_server.hpp"

namespace nwtest {

inline std::string NtripwatchPath() { return NW_BIN_DIR "/ntripwatch"; }
inline std::string RtcmsynthPath() { return NW_BIN_DIR "/rtcmsynth"; }

// The first str2str on PATH, or empty.
inline std::string FindStr2str() {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        const size_t end = std::min(p.find(':', start), p.size());
        const std::string cand = p.substr(start, end - start) + "/str2str";
        if (::access(cand.c_str(), X_OK) == 0) return cand;
        start = end + 1;
    }
    return {};
}

// A directory under the system's temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nw-e2e-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// A child process. Its standard output and error are captured together (capture true) or go
// to /dev/null; its standard input is stdinFd or /dev/null. The destructor kills and reaps it.
class Subprocess {
public:
    using Clock = std::chrono::steady_clock;
    struct Options {
        std::string cwd;
        int stdinFd = -1;   // taken over: closed in the parent after the start
        int stdoutFd = -1;  // taken over; -1: capture or /dev/null
        int stderrFd = -1;  // taken over; -1: with the captured output, else /dev/null
        bool capture = true;

        // Output captured, working directory dir.
        static Options In(std::string dir) {
            Options o;
            o.cwd = std::move(dir);
            return o;
        }
        // Standard input and output from the given descriptors (-1: /dev/null), not captured.
        static Options Pipe(int in, int out) {
            Options o;
            o.stdinFd = in;
            o.stdoutFd = out;
            o.capture = false;
            return o;
        }
    };

    Subprocess(const std::vector<std::string>& argv, Options o) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int out[2] = {-1, -1};
        if (o.stdoutFd < 0 && o.capture && ::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        startedAt_ = Clock::now();
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            const int in = o.stdinFd >= 0 ? o.stdinFd : devnull;
            const int so = o.stdoutFd >= 0 ? o.stdoutFd : (o.capture ? out[1] : devnull);
            ::dup2(in, 0);
            ::dup2(so, 1);
            ::dup2(o.stderrFd >= 0 ? o.stderrFd : (o.capture && o.stdoutFd < 0 ? out[1] : devnull),
                   2);
            if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ::_exit(127);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(devnull);
        if (o.stdinFd >= 0) ::close(o.stdinFd);
        if (o.stdoutFd >= 0) ::close(o.stdoutFd);
        if (o.stderrFd >= 0) ::close(o.stderrFd);
        if (out[1] >= 0) ::close(out[1]);
        if (out[0] >= 0) {
            outFd_ = out[0];
            reader_ = std::thread([this] { readLoop(); });
        }
    }

    ~Subprocess() {
        Kill();
        if (reader_.joinable()) reader_.join();
        if (outFd_ >= 0) ::close(outFd_);
    }
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    pid_t Pid() const { return pid_; }
    Clock::time_point StartedAt() const { return startedAt_; }

    // SIGKILL and reap; idempotent.
    void Kill() {
        std::lock_guard lk(waitMu_);
        if (reaped_) return;
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        reaped_ = true;
    }
    // Sends sig to the child unless it has been reaped.
    void Signal(int sig) {
        std::lock_guard lk(waitMu_);
        if (!reaped_) ::kill(pid_, sig);
    }
    // True while the child has not ended.
    bool Alive() {
        std::lock_guard lk(waitMu_);
        if (reaped_) return false;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            reaped_ = true;
            return false;
        }
        return true;
    }
    // Waits for the child to end by itself; its exit status, or -1 on time-out.
    int WaitExit(std::chrono::milliseconds timeout) {
        const auto until = Clock::now() + timeout;
        for (;;) {
            {
                std::lock_guard lk(waitMu_);
                int st = 0;
                if (!reaped_ && ::waitpid(pid_, &st, WNOHANG) == pid_) {
                    reaped_ = true;
                    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                }
            }
            if (Clock::now() > until) return -1;
            std::unique_lock lk(mu_);
            cv_.wait_for(lk, std::chrono::milliseconds(20), [&] { return eof_; });
        }
    }

    std::string Output() {
        std::lock_guard lk(mu_);
        return out_;
    }
    bool WaitOutput(const std::function<bool(const std::string&)>& pred,
                    std::chrono::milliseconds timeout) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, timeout, [&] { return pred(out_); });
    }
    bool WaitContains(const std::string& needle, std::chrono::milliseconds timeout) {
        return WaitOutput([&](const std::string& s) { return s.find(needle) != std::string::npos; },
                          timeout);
    }
    // Resident memory of the child in KiB, -1 when unknown.
    long RssKb() const {
        std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(f, line)) {
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        }
        return -1;
    }

private:
    void readLoop() {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(outFd_, buf, sizeof buf);
            std::lock_guard lk(mu_);
            if (n <= 0) {
                eof_ = true;
                cv_.notify_all();
                return;
            }
            out_.append(buf, static_cast<size_t>(n));
            cv_.notify_all();
        }
    }

    pid_t pid_ = -1;
    Clock::time_point startedAt_;
    int outFd_ = -1;
    std::thread reader_;
    std::mutex waitMu_;
    bool reaped_ = false;  // guarded by waitMu_
    std::mutex mu_;
    std::condition_variable cv_;
    std::string out_;   // guarded by mu_
    bool eof_ = false;  // guarded by mu_
};

// Waits until something accepts TCP connections on 127.0.0.1:port.
inline bool WaitListening(uint16_t port, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok) return true;
        // Nothing to wait on but the other process's listen: poll briefly.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Cuts a byte stream into RTCM 3 frames by preamble and length; bytes outside frames are
// skipped. The CRC is not checked: the input comes from a trusted generator.
inline std::vector<std::string> SplitFrames(const std::string& s) {
    std::vector<std::string> frames;
    size_t i = 0;
    while (i + 6 <= s.size()) {
        if (static_cast<uint8_t>(s[i]) != 0xD3 || (static_cast<uint8_t>(s[i + 1]) & 0xFC) != 0) {
            ++i;
            continue;
        }
        const size_t len =
            ((static_cast<uint8_t>(s[i + 1]) & 3u) << 8) | static_cast<uint8_t>(s[i + 2]);
        if (i + len + 6 > s.size()) break;
        frames.push_back(s.substr(i, len + 6));
        i += len + 6;
    }
    return frames;
}

inline int FrameMsgId(const std::string& f) {
    return (static_cast<uint8_t>(f[3]) << 4) | (static_cast<uint8_t>(f[4]) >> 4);
}

inline std::string Hex(const std::string& s) {
    static constexpr char k[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += k[c >> 4];
        out += k[c & 15];
    }
    return out;
}

// Runs rtcmsynth to completion and returns its standard output.
inline std::string RunRtcmsynth(const std::vector<std::string>& extra) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv = {RtcmsynthPath()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Subprocess synth(argv, Subprocess::Options::Pipe(-1, p[1]));
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(p[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(p[0]);
    synth.WaitExit(std::chrono::seconds(30));
    return out;
}

}  // namespace nwtest
