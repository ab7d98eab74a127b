// The writer that prints records on standard output.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "utils/log/log.hpp"

namespace utils {

// Filters records by level and prints each rendered line (FormatLogRecord) on standard output in
// one write, unchanged; the line break comes from the format. An empty format prints nothing.
class LoggerConsoleWriter : public ILogWriter {
public:
    static constexpr std::string_view kDefaultFormat = "[%d %t] [%L] %M (%s)\r\n";

    LoggerConsoleWriter() = default;
    LoggerConsoleWriter(const LoggerConsoleWriter&) = delete;
    LoggerConsoleWriter& operator=(const LoggerConsoleWriter&) = delete;

    void Close() override {}
    void LogWrite(const std::shared_ptr<const LogRecord>& rec) final;

    void SetMsgFormat(std::string_view format);
    // Threshold level and operator (LogOp); operator 0 lets every record pass.
    void SetLevel(LogLevel lvl, LogOp op);

    std::string Format() const;
    LogLevel Level() const;
    LogOp LevelOp() const;

protected:
    // The unlocked worker behind LogWrite; runs with mu_ held.
    virtual void logWrite(const LogRecord& rec);

    mutable std::mutex mu_;
    std::string format{kDefaultFormat};  // guarded by mu_
    LogLevel logLvl = 0;                 // guarded by mu_
    LogOp logLvlOp = 0;                  // guarded by mu_
    int64_t curr_file_size = 0;          // always 0: a console has no size
    std::string line_;                   // guarded by mu_; reused render buffer
};

std::shared_ptr<LoggerConsoleWriter> NewLoggerConsoleWriter();

}  // namespace utils
