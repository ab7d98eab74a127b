// An ILogger that keeps every call for inspection, installed as GlobalLogger for the life of a
// CaptureLoggerScope. Tests of threads wait for a line with WaitFor rather than sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "utils/log/log.hpp"

namespace testsupport {

struct CapturedLine {
    utils::LogCall call;
    std::string type;
    std::string text;  // the format verbatim when no values were given, else the formatted text
    utils::LogLevel level;  // the call's level
};

class CaptureLogger final : public utils::ILogger {
public:
    void Close() override {}
    void Log(utils::LogCall call, std::string_view typestr, std::string_view format,
             std::span<const utils::FmtArg> args, const utils::SourceLocation&) override {
        std::string text;
        if (call == utils::LogCall::InfoText) {
            text.assign(format);
        } else if (!utils::LogCallHasFormat(call)) {
            utils::VSprint(text, args);
        } else if (args.empty()) {
            text.assign(format);
        } else {
            utils::VFormat(text, format, args);
        }
        std::lock_guard<std::mutex> lk(mu_);
        lines_.push_back({call, std::string(typestr), std::move(text), utils::LogCallLevel(call)});
        cv_.notify_all();
    }

    std::vector<CapturedLine> Lines() const {
        std::lock_guard<std::mutex> lk(mu_);
        return lines_;
    }
    std::vector<std::string> Texts(utils::LogCall call) const {
        std::vector<std::string> out;
        for (const auto& l : Lines()) {
            if (l.call == call) out.push_back(l.text);
        }
        return out;
    }
    // Number of lines whose text is exactly text.
    size_t Count(const std::string& text) const {
        std::lock_guard<std::mutex> lk(mu_);
        return countLocked(text);
    }
    // Waits until at least count lines have exactly this text; false after timeout.
    bool WaitFor(const std::string& text, std::chrono::milliseconds timeout, size_t count = 1) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, timeout, [&] { return countLocked(text) >= count; });
    }
    void Clear() {
        std::lock_guard<std::mutex> lk(mu_);
        lines_.clear();
    }

private:
    size_t countLocked(const std::string& text) const {
        size_t n = 0;
        for (const auto& l : lines_) n += l.text == text ? 1 : 0;
        return n;
    }

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<CapturedLine> lines_;  // guarded by mu_
};

// Installs a CaptureLogger and puts the previous logger back at the end of the scope.
class CaptureLoggerScope {
public:
    CaptureLoggerScope()
        : logger_(std::make_shared<CaptureLogger>()), prev_(utils::GlobalLogger()) {
        utils::SetGlobalLogger(logger_);
    }
    ~CaptureLoggerScope() { utils::SetGlobalLogger(prev_); }
    CaptureLoggerScope(const CaptureLoggerScope&) = delete;
    CaptureLoggerScope& operator=(const CaptureLoggerScope&) = delete;

    CaptureLogger& operator*() const { return *logger_; }
    CaptureLogger* operator->() const { return logger_.get(); }

private:
    std::shared_ptr<CaptureLogger> logger_;
    std::shared_ptr<utils::ILogger> prev_;
};

}  // namespace testsupport
