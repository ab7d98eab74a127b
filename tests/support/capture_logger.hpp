// An ILogger that keeps every call for inspection, installed as GlobalLogger for the life of a
// CaptureLoggerScope.
#pragma once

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
        lines_.push_back({call, std::string(typestr), std::move(text)});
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
    void Clear() {
        std::lock_guard<std::mutex> lk(mu_);
        lines_.clear();
    }

private:
    mutable std::mutex mu_;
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
