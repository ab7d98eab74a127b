/*
 * Filters each record by level, renders it into a reused buffer and sends it to standard output,
 * all under one mutex. The setters and getters take the same mutex, so each line is rendered with
 * one consistent format and level.
 */
#include "utils/log/console_writer.hpp"

#include "utils/log/log_format.hpp"
#include "utils/platform/platform.hpp"

namespace utils {

void LoggerConsoleWriter::LogWrite(const std::shared_ptr<const LogRecord>& rec) {
    // A null record is dropped before the lock is taken.
    if (!rec) return;
    std::lock_guard<std::mutex> lock(mu_);
    logWrite(*rec);
}

void LoggerConsoleWriter::logWrite(const LogRecord& rec) {
    if (!LogOpPass(logLvlOp, rec.Level, logLvl)) return;
    if (format.empty()) return;
    // Clearing rather than replacing line_ keeps its capacity for the next record.
    line_.clear();
    AppendLogRecord(line_, format, rec);
    platform::WriteStdout(line_);
}

void LoggerConsoleWriter::SetMsgFormat(std::string_view f) {
    std::lock_guard<std::mutex> lock(mu_);
    format.assign(f);
}

void LoggerConsoleWriter::SetLevel(LogLevel lvl, LogOp op) {
    std::lock_guard<std::mutex> lock(mu_);
    logLvl = lvl;
    logLvlOp = op;
}

std::string LoggerConsoleWriter::Format() const {
    std::lock_guard<std::mutex> lock(mu_);
    return format;
}

LogLevel LoggerConsoleWriter::Level() const {
    std::lock_guard<std::mutex> lock(mu_);
    return logLvl;
}

LogOp LoggerConsoleWriter::LevelOp() const {
    std::lock_guard<std::mutex> lock(mu_);
    return logLvlOp;
}

std::shared_ptr<LoggerConsoleWriter> NewLoggerConsoleWriter() {
    return std::make_shared<LoggerConsoleWriter>();
}

}  // namespace utils
