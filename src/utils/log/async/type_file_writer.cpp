#include "utils/log/async/type_file_writer.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

#include "utils/log/async/log_file.hpp"
#include "utils/log/console_writer.hpp"
#include "utils/log/log_format.hpp"
#include "utils/log/log_output.hpp"
#include "utils/task/multi_group_task.hpp"
#include "utils/text/path.hpp"
#include "utils/text/time_util.hpp"

namespace utils {

namespace {

constexpr uint32_t kFileMode = 0660;
constexpr size_t kFlushEveryRecordBuffer = 4096;
constexpr int kRotateKeep = 100;

}  // namespace

// The open file of one type string. Used by one pool worker at a time (the tasks of a type
// form one group), so it needs no lock of its own.
class loggerTypeFileRec : public std::enable_shared_from_this<loggerTypeFileRec> {
public:
    std::atomic<int32_t> poolState{0};  // 1 in use, 0 back in the free pool
    std::string lastfilename;           // expanded template of the open file; empty: none
    std::string typestr;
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

    void reset() {
        lastfilename.clear();
        typestr.clear();
        file.Close();
        fileWriter.Reset(nullptr, 1);
        curr_file_size = 0;
        line_.clear();
    }

private:
    Error checkFile(const LoggerTypeFileWriter::Settings& s, const LogRecord& rec);

    std::string line_;  // reused render buffer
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
    std::string name = FormatLogFileName(s.filenamefmt, rec);
    if (file.IsOpen() && name == lastfilename) return {};
    Close();
    lastfilename.clear();
    const std::string path = BuildPath(name, typestr, s.fileext);
    if (Error e = CheckRotateFile(path)) return e;
    if (Error e = ForceCreateFilePath(path)) return e;
    if (Error e = file.OpenAppend(path, kFileMode)) return e;
    lastfilename = std::move(name);
    fileWriter.Reset(
        &file, s.cache_size > 0 ? static_cast<size_t>(s.cache_size) : kFlushEveryRecordBuffer);
    return {};
}

void loggerTypeFileRec::onTaskLogRec(const LoggerTypeFileWriter::Settings& s,
                                     const LogRecord& rec) {
    if (Error e = checkFile(s, rec)) {
        WriteStderr(Sprintf("FileLogWriter(%q): %s\n", s.filenamefmt, e.Message()));
        return;
    }
    line_.clear();
    AppendLogRecord(line_, s.format, rec);
    Error werr;
    const size_t n = fileWriter.Write(line_, &werr);
    if (werr) {
        WriteStderr(Sprintf("FileLogWriter(%q): %s\n", s.filenamefmt, werr.Message()));
        return;
    }
    curr_file_size += static_cast<int64_t>(n);
    if (s.cache_size <= 0) {
        if (Error e = fileWriter.Flush()) {
            WriteStderr(Sprintf("FileLogWriter(%s) flush err %s\n", s.filenamefmt, e.Message()));
        }
    }
    if (s.max_file_size > 0 && curr_file_size >= s.max_file_size) {
        Close();
        curr_file_size = 0;
        lastfilename.clear();
    }
}

Error CheckRotateFile(const std::string& path) {
    if (!LogPathEntryExists(path)) return {};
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
        WriteStderr(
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

LoggerTypeFileWriter& LoggerTypeFileWriter::ConfigFileFormat(std::string_view name) {
    std::string fmt(name);
    std::string ext;
    for (size_t i = name.size(); i-- > 0;) {
        if (name[i] == '/') break;
        if (name[i] == '.') {
            ext.assign(name.substr(i));
            fmt.assign(name.substr(0, i));
            break;
        }
    }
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
    if (!LogWriterLevelPass(s->logLvlOp, rec->Level, s->logLvl)) return;
    auto it = typeMap.find(rec->Typestr);
    if (it == typeMap.end()) {
        auto fr = FileRecPool::Instance().Take();
        fr->typestr = rec->Typestr;
        it = typeMap.emplace(rec->Typestr, std::move(fr)).first;
    }
    auto task = std::make_shared<MultiGroupTaskRec>();
    task->Cb = [fr = it->second, s, rec](MultiGroupTaskRec&) { fr->onTaskLogRec(*s, *rec); };
    // A refused task (group full, pool stopped) drops the record without a message.
    (void)taskWorker->PostTask(AnyKey(rec->Typestr), task);
}

void LoggerTypeFileWriter::Close() {
    std::shared_ptr<MultiGroupTask> pool;
    {
        std::lock_guard<std::mutex> lk(mu_);
        if (closed_) return;
        closed_ = true;
        pool = taskWorker;
    }
    // Posting is refused from here on; the workers finish the tasks already queued first.
    pool->Stop();
    std::unordered_map<std::string, std::shared_ptr<loggerTypeFileRec>> recs;
    {
        std::lock_guard<std::mutex> lk(mu_);
        recs.swap(typeMap);
    }
    for (auto& [type, fr] : recs) {
        fr->Close();
        fr->Release2Pool();
    }
}

}  // namespace utils
