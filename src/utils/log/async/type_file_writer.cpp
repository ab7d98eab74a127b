#include "utils/log/async/type_file_writer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "utils/log/async/log_file.hpp"
#include "utils/log/console_writer.hpp"
#include "utils/log/log_format.hpp"
#include "utils/log/log_output.hpp"
#include "utils/platform/platform.hpp"
#include "utils/task/multi_group_task.hpp"
#include "utils/text/path.hpp"
#include "utils/text/time_util.hpp"

namespace utils {

namespace {

constexpr uint32_t kFileMode = 0660;
constexpr size_t kFlushEveryRecordBuffer = 4096;
constexpr int kRotateKeep = 100;
// While a file cannot be written, records are counted instead of tried one by one; it is
// reopened, and the count reported, at most this often.
constexpr auto kFailureRetryGap = std::chrono::seconds(60);

// An error text without the line break some of them end in, for a line that goes on after it.
std::string_view Trimmed(const std::string& text) {
    std::string_view v = text;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
    return v;
}

}  // namespace

// The open file of one type string, and the records handed over to it.
//
// LogWrite appends records to `pending_` and posts one drain task to the type's group when none
// is queued; the task writes everything pending, in order, until the list is empty. So the file
// is used by one pool worker at a time and needs no lock of its own, a burst costs one post
// instead of one per record, and a full hand-over list makes LogWrite wait instead of dropping
// the record.
class loggerTypeFileRec : public std::enable_shared_from_this<loggerTypeFileRec> {
public:
    struct Pending {
        std::shared_ptr<const LoggerTypeFileWriter::Settings> settings;
        std::shared_ptr<const LogRecord> rec;
    };

    std::atomic<int32_t> poolState{0};  // 1 in use, 0 back in the free pool
    // The fields below belong to the worker running the drain task (or to Close once the pool
    // has stopped).
    std::string lastfilename;  // expanded template of the open file; empty: none
    std::string typestr;       // fixed while in use
    LogFile file;
    LogFileBuffer fileWriter;  // over file
    int64_t curr_file_size = 0;

    // Flushes and closes the open file, if any.
    void Close() {
        if (file.IsOpen()) {
            fileWriter.Flush();
            file.Close();
        }
    }

    // Hands the record back to the free pool, at most once.
    void Release2Pool();

    void onTaskLogRec(const LoggerTypeFileWriter::Settings& s, const LogRecord& rec);
    // At the writer's close: the records not written since the last failure line, if any.
    void reportUnwritten(const std::string& filenamefmt);

    // Queues a record for the drain task; waits while kMaxPending are queued. True when a drain
    // task has to be posted for it.
    bool handOver(Pending p);
    // A drain task could not be posted: its records are dropped.
    void dropPending();
    // The drain task: writes what is pending until nothing is.
    void drain();

    void reset() {
        lastfilename.clear();
        typestr.clear();
        file.Close();
        fileWriter.Reset(nullptr, 1);
        curr_file_size = 0;
        line_.clear();
        name_.clear();
        failing_ = false;
        unwritten_ = 0;
        reported_unwritten_ = 0;
        reopen_name_.clear();
        last_err_ = Error();
        std::lock_guard<std::mutex> lk(pend_mu_);
        pending_.clear();
        posted_ = false;
    }

private:
    // As many records as a group of the pool may hold waiting.
    static constexpr size_t kMaxPending = 4096;

    Error checkFile(const LoggerTypeFileWriter::Settings& s, const LogRecord& rec);
    // Writes one record: file, line, flush and size limit. *flush_err tells a failed flush.
    Error writeRecord(const LoggerTypeFileWriter::Settings& s, const LogRecord& rec,
                      bool* flush_err);
    // A record could not be written: the first failure is reported in full, later ones (one a
    // minute at most, see onTaskLogRec) with the count of records not written so far.
    void failed(const LoggerTypeFileWriter::Settings& s, const Error& e, bool flush_err, Time t);

    std::string line_;  // reused render buffer
    std::string name_;  // reused file-name buffer

    // Failure state, owned like the file. While failing_, records are only counted until
    // kFailureRetryGap after the last try.
    bool failing_ = false;
    Time fail_since_;
    Time last_try_;
    int64_t unwritten_ = 0;           // records not written since fail_since_
    int64_t reported_unwritten_ = 0;  // of those, how many the last line counted
    Error last_err_;
    // A file this writer had open when writing failed: the retry reopens it as it is, since it
    // holds this run's own records (moving it aside is for files of earlier runs).
    std::string reopen_name_;

    std::mutex pend_mu_;
    std::condition_variable pend_cv_;  // signalled when the drain task takes the pending list
    std::vector<Pending> pending_;     // guarded by pend_mu_
    bool posted_ = false;              // guarded by pend_mu_; a drain task is queued or running
};

namespace {

// File records come from one process-wide free pool shared by all file writers.
class FileRecPool {
public:
    static FileRecPool& Instance() {
        static FileRecPool* pool = new FileRecPool;  // never destroyed: writers may outlive it
        return *pool;
    }

    std::shared_ptr<loggerTypeFileRec> Take() {
        std::shared_ptr<loggerTypeFileRec> r;
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (!free_.empty()) {
                r = std::move(free_.back());
                free_.pop_back();
            }
        }
        if (!r) r = std::make_shared<loggerTypeFileRec>();
        r->reset();
        r->poolState.store(1);
        return r;
    }

    void Put(std::shared_ptr<loggerTypeFileRec> r) {
        std::lock_guard<std::mutex> lk(mu_);
        free_.push_back(std::move(r));
    }

private:
    std::mutex mu_;
    std::vector<std::shared_ptr<loggerTypeFileRec>> free_;  // guarded by mu_
};

std::string BuildPath(const std::string& name, const std::string& typestr, const std::string& ext) {
    std::string path = name;
    if (!typestr.empty()) {
        path.push_back('-');
        path += typestr;
    }
    path += ext;
    // Windows-style separators in configured names ("log\rtcm_%D.log") name directories here.
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

}  // namespace

void loggerTypeFileRec::Release2Pool() {
    int32_t expected = 1;
    if (!poolState.compare_exchange_strong(expected, 0)) return;
    FileRecPool::Instance().Put(shared_from_this());
}

Error loggerTypeFileRec::checkFile(const LoggerTypeFileWriter::Settings& s, const LogRecord& rec) {
    name_.clear();
    AppendLogFileName(name_, s.filenamefmt, rec);
    if (file.IsOpen() && name_ == lastfilename) return {};
    Close();
    lastfilename.clear();
    const std::string path = BuildPath(name_, typestr, s.fileext);
    if (name_ != reopen_name_) {
        if (Error e = CheckRotateFile(path)) return e;
    }
    if (Error e = ForceCreateFilePath(path)) return e;
    if (Error e = file.OpenAppend(path, kFileMode)) return e;
    lastfilename = name_;
    fileWriter.Reset(
        &file, s.cache_size > 0 ? static_cast<size_t>(s.cache_size) : kFlushEveryRecordBuffer);
    return {};
}

bool loggerTypeFileRec::handOver(Pending p) {
    std::unique_lock<std::mutex> lk(pend_mu_);
    pend_cv_.wait(lk, [this] { return pending_.size() < kMaxPending; });
    pending_.push_back(std::move(p));
    if (posted_) return false;
    posted_ = true;
    return true;
}

void loggerTypeFileRec::dropPending() {
    std::lock_guard<std::mutex> lk(pend_mu_);
    pending_.clear();
    posted_ = false;
    pend_cv_.notify_all();
}

void loggerTypeFileRec::drain() {
    // A crash while writing ends this task (the pool records it); the next record then posts a
    // new one instead of waiting for this one for ever.
    struct Unpost {
        loggerTypeFileRec* r;
        bool done = false;
        ~Unpost() {
            if (!done) r->dropPending();
        }
    } unpost{this};
    // Whatever this task logs must not wait for the logger whose records it is writing.
    const LogWriterThreadScope writer_thread;
    std::vector<Pending> batch;
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(pend_mu_);
            if (pending_.empty()) {
                posted_ = false;
                unpost.done = true;
                return;
            }
            batch.swap(pending_);
            pend_cv_.notify_all();
        }
        for (const Pending& p : batch) onTaskLogRec(*p.settings, *p.rec);
        batch.clear();
    }
}

void loggerTypeFileRec::onTaskLogRec(const LoggerTypeFileWriter::Settings& s,
                                     const LogRecord& rec) {
    const Time t = rec.Created;
    if (failing_) {
        const auto since = t.Sub(last_try_);
        // A clock set back counts as due, so a retry is never put off for longer than a minute.
        if (since >= std::chrono::nanoseconds(0) && since < kFailureRetryGap) {
            ++unwritten_;
            return;
        }
        last_try_ = t;
        // A failed write sticks to the open file: start over on a fresh descriptor.
        Close();
        lastfilename.clear();
    }
    bool flush_err = false;
    if (Error e = writeRecord(s, rec, &flush_err)) {
        failed(s, e, flush_err, t);
        return;
    }
    if (failing_) {
        platform::WriteStderr(
            Sprintf("FileLogWriter(%q): writing again; %d records were not written from %s "
                    "to %s\n",
                    s.filenamefmt, unwritten_, DateTimeString2(fail_since_), DateTimeString2(t)));
        failing_ = false;
        unwritten_ = 0;
        reported_unwritten_ = 0;
        reopen_name_.clear();
    }
}

Error loggerTypeFileRec::writeRecord(const LoggerTypeFileWriter::Settings& s, const LogRecord& rec,
                                     bool* flush_err) {
    if (Error e = checkFile(s, rec)) return e;
    line_.clear();
    AppendLogRecord(line_, s.format, rec);
    Error werr;
    const size_t n = fileWriter.Write(line_, &werr);
    if (werr) return werr;
    curr_file_size += static_cast<int64_t>(n);
    Error ferr;
    if (s.cache_size <= 0) {
        ferr = fileWriter.Flush();
        *flush_err = static_cast<bool>(ferr);
    }
    // A FIFO or a device has no size to rotate at; closing it would only end its reader's
    // stream.
    if (s.max_file_size > 0 && curr_file_size >= s.max_file_size && file.IsRegular()) {
        Close();
        curr_file_size = 0;
        lastfilename.clear();
    }
    return ferr;
}

void loggerTypeFileRec::failed(const LoggerTypeFileWriter::Settings& s, const Error& e,
                               bool flush_err, Time t) {
    last_err_ = e;
    ++unwritten_;
    if (!failing_) {
        failing_ = true;
        fail_since_ = t;
        last_try_ = t;
        reported_unwritten_ = unwritten_;
        reopen_name_ = lastfilename;
        if (flush_err) {
            platform::WriteStderr(
                Sprintf("FileLogWriter(%s) flush err %s\n", s.filenamefmt, e.Message()));
        } else {
            platform::WriteStderr(Sprintf("FileLogWriter(%q): %s\n", s.filenamefmt, e.Message()));
        }
        return;
    }
    reportUnwritten(s.filenamefmt);
}

void loggerTypeFileRec::reportUnwritten(const std::string& filenamefmt) {
    if (!failing_ || unwritten_ == reported_unwritten_) return;
    reported_unwritten_ = unwritten_;
    platform::WriteStderr(Sprintf("FileLogWriter(%q): %s; %d records not written since %s\n",
                                  filenamefmt, Trimmed(last_err_.Message()), unwritten_,
                                  DateTimeString2(fail_since_)));
}

Error LogFileTargetError(const std::string& path) {
    switch (LogPathEntryKind(path)) {
        case LogPathKind::Directory:
            return Errorf("%s is a directory, not a log file", path);
        case LogPathKind::Symlink:
            return Errorf(
                "%s is a symbolic link, not a log file (give the name of the file it "
                "points to)",
                path);
        default:
            return {};
    }
}

Error CheckRotateFile(const std::string& path) {
    switch (LogPathEntryKind(path)) {
        case LogPathKind::None:
        case LogPathKind::Other:  // a FIFO or a device is written as it is, never moved
            return {};
        case LogPathKind::Directory:
        case LogPathKind::Symlink:
            return LogFileTargetError(path);
        case LogPathKind::Regular:
            break;
    }
    int errcnt = 0;
    Error last;
    for (int n = kRotateKeep - 1; n >= 1; --n) {
        const std::string from = path + "." + std::to_string(n);
        if (!LogPathEntryExists(from)) continue;
        if (Error e = LogRenameFile(from, path + "." + std::to_string(n + 1))) {
            ++errcnt;
            last = e;
        }
    }
    if (errcnt > 0) {
        platform::WriteStderr(
            Sprintf("[%s]CheckRotateFile, errcnt:%d, last err:%v\r\n", NowString(), errcnt, last));
    }
    if (Error e = LogRenameFile(path, path + ".1")) {
        return Errorf("CheckRotateFile Rename: %s\n", e.Message());
    }
    return {};
}

LoggerTypeFileWriter::LoggerTypeFileWriter(std::string_view name)
    : settings_(std::make_shared<Settings>()), taskWorker(NewMultiGroupTask(nullptr, false)) {
    ConfigFileFormat(name);
    taskWorker->channel_max_queue_size.store(4096);
    taskWorker->free_channel_timeout_secs.store(60.0);
    taskWorker->config_max_work_num.store(1024);
    taskWorker->config_min_work_num.store(5);
    taskWorker->config_grow_work_if_task_num.store(5);
    taskWorker->config_remove_flag.store(1);
    taskWorker->Start();
}

LoggerTypeFileWriter::~LoggerTypeFileWriter() { Close(); }

std::shared_ptr<LoggerTypeFileWriter> NewLoggerTypeFileWriter(std::string_view name) {
    return std::make_shared<LoggerTypeFileWriter>(name);
}

namespace {

// name -> template and extension: the last "." after the last "/" starts the extension.
void SplitLogFileName(std::string_view name, std::string* fmt, std::string* ext) {
    fmt->assign(name);
    ext->clear();
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] == '/') break;
        if (name[i] == '.') {
            ext->assign(name.substr(i));
            fmt->assign(name.substr(0, i));
            break;
        }
    }
}

}  // namespace

Error CheckLogFileTarget(std::string_view name) {
    std::string fmt;
    std::string ext;
    SplitLogFileName(name, &fmt, &ext);
    LogRecord rec;
    rec.Created = Time::Now();
    std::string expanded;
    AppendLogFileName(expanded, fmt, rec);
    return LogFileTargetError(BuildPath(expanded, "", ext));
}

LoggerTypeFileWriter& LoggerTypeFileWriter::ConfigFileFormat(std::string_view name) {
    std::string fmt;
    std::string ext;
    SplitLogFileName(name, &fmt, &ext);
    std::lock_guard<std::mutex> lk(mu_);
    auto s = std::make_shared<Settings>(*settings_);
    s->filenamefmt = std::move(fmt);
    s->fileext = std::move(ext);
    settings_ = std::move(s);
    return *this;
}

void LoggerTypeFileWriter::SetMsgFormat(std::string_view format) {
    std::lock_guard<std::mutex> lk(mu_);
    auto s = std::make_shared<Settings>(*settings_);
    s->format.assign(format);
    settings_ = std::move(s);
}

void LoggerTypeFileWriter::SetLevel(LogLevel lvl, LogOp op) {
    std::lock_guard<std::mutex> lk(mu_);
    auto s = std::make_shared<Settings>(*settings_);
    s->logLvl = lvl;
    s->logLvlOp = op;
    settings_ = std::move(s);
}

void LoggerTypeFileWriter::SetMaxFileSize(int64_t bytes) {
    std::lock_guard<std::mutex> lk(mu_);
    auto s = std::make_shared<Settings>(*settings_);
    s->max_file_size = bytes;
    settings_ = std::move(s);
}

void LoggerTypeFileWriter::SetCacheSize(int64_t bytes) {
    std::lock_guard<std::mutex> lk(mu_);
    auto s = std::make_shared<Settings>(*settings_);
    s->cache_size = bytes;
    settings_ = std::move(s);
}

LoggerTypeFileWriter::Settings LoggerTypeFileWriter::GetSettings() const {
    std::lock_guard<std::mutex> lk(mu_);
    return *settings_;
}

void LoggerTypeFileWriter::LogWrite(const std::shared_ptr<const LogRecord>& rec) {
    if (!rec) return;
    std::lock_guard<std::mutex> lk(mu_);
    logWrite(rec);
}

void LoggerTypeFileWriter::logWrite(const std::shared_ptr<const LogRecord>& rec) {
    if (closed_) return;
    const std::shared_ptr<const Settings> s = settings_;
    if (!LogOpPass(s->logLvlOp, rec->Level, s->logLvl)) return;
    auto it = typeMap.find(rec->Typestr);
    if (it == typeMap.end()) {
        auto fr = FileRecPool::Instance().Take();
        fr->typestr = rec->Typestr;
        it = typeMap.emplace(rec->Typestr, std::move(fr)).first;
    }
    if (!it->second->handOver({s, rec})) return;  // the queued drain task will write it
    auto task = std::make_shared<MultiGroupTaskRec>();
    task->Cb = [fr = it->second](MultiGroupTaskRec&) { fr->drain(); };
    // Refused (the pool stopped): the records waiting for this task are dropped.
    if (taskWorker->PostTask(AnyKey(rec->Typestr), task)) it->second->dropPending();
}

void LoggerTypeFileWriter::Close() {
    std::shared_ptr<MultiGroupTask> pool;
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (closed_) return;
        closed_ = true;
        pool = taskWorker;
    }
    // Posting is refused from here on; the workers finish the drain tasks already queued.
    pool->Stop();
    std::unordered_map<std::string, std::shared_ptr<loggerTypeFileRec>> recs;
    {
        std::lock_guard<std::mutex> lk(mu_);
        recs.swap(typeMap);
    }
    const std::string filenamefmt = GetSettings().filenamefmt;
    for (auto& [type, fr] : recs) {
        // The workers are gone: whatever a drain task did not reach is written here.
        fr->drain();
        fr->Close();
        fr->reportUnwritten(filenamefmt);
        fr->Release2Pool();
    }
}

}  // namespace utils
