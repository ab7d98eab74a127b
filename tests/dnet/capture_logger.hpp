// An ILogger that keeps every message, for tests that check exact log texts. Install it with
// CaptureLogger::Install(); the previous GlobalLogger comes back when the guard goes away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utils/log/log.hpp"

namespace nwtest {

class CaptureLogger final : public utils::ILogger {
public:
    struct Line {
        utils::LogLevel level;
        std::string type;
        std::string msg;
    };

    class Guard {
    public:
        explicit Guard(std::shared_ptr<CaptureLogger> l)
            : logger(std::move(l)), prev_(utils::GlobalLogger()) {
            utils::SetGlobalLogger(logger);
        }
        ~Guard() { utils::SetGlobalLogger(prev_); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        std::shared_ptr<CaptureLogger> logger;

    private:
        std::shared_ptr<utils::ILogger> prev_;
    };

    static std::unique_ptr<Guard> Install() {
        return std::make_unique<Guard>(std::make_shared<CaptureLogger>());
    }

    void Close() override {}
    void Log(utils::LogCall call, std::string_view typestr, std::string_view format,
             std::span<const utils::FmtArg> args, const utils::SourceLocation&) override {
        Line l{utils::LogCallLevel(call), std::string(typestr),
               utils::LogMessageText(call, format, args)};
        std::lock_guard lk(mu_);
        lines_.push_back(std::move(l));
        cv_.notify_all();
    }

    std::vector<Line> Lines() {
        std::lock_guard lk(mu_);
        return lines_;
    }
    // Number of lines whose message equals msg exactly.
    size_t Count(const std::string& msg) {
        std::lock_guard lk(mu_);
        size_t n = 0;
        for (auto& l : lines_) n += l.msg == msg;
        return n;
    }
    // Waits until `count` lines carry exactly this message.
    bool WaitFor(const std::string& msg, std::chrono::milliseconds timeout, size_t count = 1) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, timeout, [&] {
            size_t n = 0;
            for (auto& l : lines_) n += l.msg == msg;
            return n >= count;
        });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Line> lines_;  // guarded by mu_
};

}  // namespace nwtest
