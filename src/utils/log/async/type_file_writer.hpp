// The writer that keeps one rotating log file per record type string.
//
// The file name is a template expanded per record with the codes of FormatLogRecord, so
//   NewLoggerTypeFileWriter("log/rtcm_%D.log")
// writes records without a type to log/rtcm_2024-03-15.log and records of type "TEST" to
// log/rtcm_2024-03-15-TEST.log. Before a file is opened, an existing file of that name is moved
// to .1 (and .1 to .2, ... up to .100); a file that reaches max_file_size is closed and the next
// record starts a new one. The writing runs on the writer's own MultiGroupTask, one group per
// type string, so the logger's writer task does not wait for the disk and each type stays in
// order.
//
// Only regular files are moved aside or rotated by size: a FIFO or a device (/dev/full, a
// terminal) is opened and written as it is, and a directory or a symbolic link at the file's
// name is refused with an error, so nothing the writer does not own is renamed or replaced.
// A file that cannot be written is reported once; after that, at most one line a minute counts
// the records not written, and the file is reopened at that pace. The minute is measured in the
// records' own times (Created), so the pace follows the stream, not the disk's delays.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "utils/fmt/error.hpp"
#include "utils/log/log.hpp"

namespace utils {

class MultiGroupTask;
class loggerTypeFileRec;

class LoggerTypeFileWriter : public ILogWriter {
public:
    static constexpr std::string_view kDefaultFormat = "[%D %T] [%L] %M (%S)\r\n";

    // What a record is written with. Each accepted record carries the settings in force when
    // LogWrite took it, so a change never meets a record half-way.
    struct Settings {
        std::string filenamefmt;  // file-name template without its extension
        std::string fileext;      // extension with its dot (".log"), or empty
        std::string format{kDefaultFormat};
        LogLevel logLvl = 0;
        LogOp logLvlOp = 0;         // 0 lets every record pass
        int64_t max_file_size = 0;  // 0 or less: no size limit
        int64_t cache_size = 0;     // 0 or less: 4096-byte buffer flushed after every record
    };

    // Creates and starts the worker pool; the template and extension come from name.
    explicit LoggerTypeFileWriter(std::string_view name);
    ~LoggerTypeFileWriter() override;
    LoggerTypeFileWriter(const LoggerTypeFileWriter&) = delete;
    LoggerTypeFileWriter& operator=(const LoggerTypeFileWriter&) = delete;

    // Splits name at the last "." that follows the last "/" into template and extension ("\"
    // does not stop the scan).
    LoggerTypeFileWriter& ConfigFileFormat(std::string_view name);

    // Filters by level and hands the record to the pool under its type string. When 4096
    // records of the type are still waiting for the disk, it waits for room rather than drop one
    // (the logger's own bounded queue then reports the overload). After Close records are
    // dropped.
    void LogWrite(const std::shared_ptr<const LogRecord>& rec) final;
    // Stops the pool after the posted records are written, then flushes and closes every file.
    void Close() final;

    void SetMsgFormat(std::string_view format);
    void SetLevel(LogLevel lvl, LogOp op);
    void SetMaxFileSize(int64_t bytes);
    void SetCacheSize(int64_t bytes);
    Settings GetSettings() const;

protected:
    // The worker behind LogWrite; runs with mu_ held.
    virtual void logWrite(const std::shared_ptr<const LogRecord>& rec);

private:
    mutable std::mutex mu_;
    std::shared_ptr<const Settings> settings_;  // guarded by mu_; replaced, never changed
    bool closed_ = false;                       // guarded by mu_
    // One file record per type string; only LogWrite (the logger's writer task) and Close touch
    // it.
    std::unordered_map<std::string, std::shared_ptr<loggerTypeFileRec>> typeMap;  // guarded by mu_
    std::shared_ptr<MultiGroupTask> taskWorker;  // the writer's own pool; stopped by Close
};

std::shared_ptr<LoggerTypeFileWriter> NewLoggerTypeFileWriter(std::string_view name);

// Moves an existing entry path aside: path.99 -> path.100, ..., path.1 -> path.2, then
// path -> path.1. Failed shifts are reported on standard error and do not stop it; a failed last
// rename is the error "CheckRotateFile Rename: <reason>\n". No entry at path, or a FIFO or a
// device there: nothing is moved, no error. A directory or a symbolic link at path: the error of
// LogFileTargetError, nothing is moved.
Error CheckRotateFile(const std::string& path);

// The error of a log file path that names a directory or a symbolic link, which are never
// written, moved or replaced: "<path> is a directory, not a log file"; no error otherwise.
Error LogFileTargetError(const std::string& path);

// For a file writer made with name (a template): LogFileTargetError of the file its records
// without a type would go to now. For refusing a bad name before any record is logged.
Error CheckLogFileTarget(std::string_view name);

}  // namespace utils
