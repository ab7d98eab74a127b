// The raw file writers ("filew://", "filewEx://", "fileREW://"): bytes go to the file the name
// template gives for the current time, unchanged, through a buffer that a background flusher
// empties at least once a second.
//
// The writer never trusts an open descriptor alone: before each write-out it checks that the
// path still names the open file, so a file (or folder) removed while recording is noticed,
// said once, and recreated instead of the bytes vanishing into an unlinked inode.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "gnssio/append_file.hpp"
#include "gnssio/internal.hpp"
#include "gnssio/lines.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/log/log.hpp"
#include "utils/text/path.hpp"

namespace gnssio {

namespace {

constexpr size_t kDefaultBufSize = 64 * 1024;
// Bytes kept for a file that cannot be written at the moment; beyond this they are dropped and
// counted.
constexpr size_t kHoldWhileFailing = 4 * 1024 * 1024;
constexpr auto kRetryEvery = std::chrono::seconds(1);
constexpr auto kFlushEvery = std::chrono::seconds(1);

}  // namespace

struct CommRawFileWriter::Impl {
    CommRawFileWriter* owner = nullptr;  // non-owning: the line that holds this
    utils::Clock* clock = &utils::SystemClock();

    mutable std::mutex mu;
    std::condition_variable cv;
    bool started = false;   // guarded by mu
    bool stopping = false;  // guarded by mu
    std::thread flusher;    // started and joined by Start/Stop

    // guarded by mu from here on
    size_t cap = kDefaultBufSize;
    std::vector<uint8_t> pending;  // bytes not yet written, for target
    std::string target;            // the file the bytes belong to
    int64_t targetSecond = INT64_MIN;
    detail::AppendFile file;
    std::string openPath;       // the path file was opened on
    std::string truncatedName;  // "fileREW://": the name last truncated
    std::string failure;        // the failure said last; "" while writing works
    utils::Clock::Mono lastAttempt{0};
    uint64_t dropped = 0;

    std::string who() const {
        return utils::Sprintf("[%s%s]", owner->Scheme(), owner->GetSettings().FileTemplate);
    }

    utils::Time now() const {
        const utils::Time t = clock->Now();
        return owner->GetSettings().IsUTC ? t.UTC() : t.Local();
    }

    // The name the template gives now; worked out again only when the second changes.
    std::string nameNow() {
        const utils::Time t = now();
        const int64_t sec = t.Unix();
        if (sec != targetSecond || target.empty()) {
            targetSecond = sec;
            return detail::ExpandFileNameTemplate(owner->GetSettings().FileTemplate, t);
        }
        return target;
    }

    void closeFd() {
        file.Close();
        openPath.clear();
    }

    // Says a failure once: the same text again stays quiet until writing has worked.
    void fail(const std::string& text) {
        owner->setLastErr(utils::Error(text));
        if (text == failure) return;
        failure = text;
        utils::GlobalLogger()->Errf("%s", text);
    }

    void recovered() {
        if (failure.empty()) return;
        failure.clear();
        if (dropped > 0) {
            utils::GlobalLogger()->Warnf(
                "%s writing to %s again; %d bytes could not be kept "
                "while it failed",
                who(), target, dropped);
        } else {
            utils::GlobalLogger()->Infof("%s writing to %s again, nothing lost", who(), target);
        }
        dropped = 0;
    }

    // Opens target unless the open file is still the one the path names. The error in words when
    // it cannot.
    utils::Error ensureOpen() {
        if (file.IsOpen()) {
            if (openPath == target && file.PathStillNamesIt(target)) return {};
            if (openPath == target) {
                utils::GlobalLogger()->Warnf(
                    "%s %s was removed or replaced while being written; "
                    "creating it again",
                    who(), target);
            }
            closeFd();
        }
        if (target.empty())
            return utils::Errorf("%s the file name template gives an empty name", who());
        const auto kind = detail::KindOf(target, false);
        if (kind != detail::PathKind::kNone && kind != detail::PathKind::kRegular) {
            return utils::Errorf("%s %s is not a regular file; refusing to write to it", who(),
                                 target);
        }
        if (auto err = utils::ForceCreateFilePath(target)) {
            return utils::Errorf("%s cannot create the folder of %s: %s", who(), target,
                                 err.Message());
        }
        const std::string folder = utils::ExtractFilePath(target);
        const auto folderKind = detail::KindOf(folder, true);
        if (folderKind != detail::PathKind::kNone && folderKind != detail::PathKind::kFolder) {
            return utils::Errorf("%s cannot create the folder of %s: %s is not a folder", who(),
                                 target, folder);
        }
        const bool truncate = owner->Rewrites() && truncatedName != target;
        std::string why;
        switch (file.Open(target, truncate, &why)) {
            case detail::AppendFile::OpenFail::kNotRegular:
                return utils::Errorf("%s %s is not a regular file; refusing to write to it", who(),
                                     target);
            case detail::AppendFile::OpenFail::kOther:
                return utils::Errorf("%s cannot open %s: %s", who(), target, why);
            case detail::AppendFile::OpenFail::kNone:
                break;
        }
        if (truncate) truncatedName = target;
        openPath = target;
        return {};
    }

    // Writes pending to target. force: try even within a second of the last failed attempt.
    bool writeOut(bool force) {
        if (pending.empty() && file.IsOpen()) return true;
        const auto mono = clock->Monotonic();
        if (!file.IsOpen() && !force && !failure.empty() && mono - lastAttempt < kRetryEvery) {
            return false;
        }
        lastAttempt = mono;
        if (auto err = ensureOpen()) {
            fail(err.Message());
            return false;
        }
        size_t off = 0;
        std::string why;
        if (!file.WriteAll(pending.data(), pending.size(), &off, &why)) {
            pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(off));
            closeFd();
            fail(utils::Sprintf("%s cannot write to %s: %s", who(), target, why));
            return false;
        }
        pending.clear();
        recovered();
        return true;
    }

    void append(std::span<const uint8_t> data) {
        const size_t hold = std::max(cap, kHoldWhileFailing);
        if (!failure.empty() && pending.size() + data.size() > hold) {
            const size_t room = hold > pending.size() ? hold - pending.size() : 0;
            const size_t keep = std::min(room, data.size());
            pending.insert(pending.end(), data.begin(),
                           data.begin() + static_cast<ptrdiff_t>(keep));
            dropped += data.size() - keep;
            return;
        }
        pending.insert(pending.end(), data.begin(), data.end());
    }

    void flushLoop() {
        std::unique_lock lk(mu);
        while (!stopping) {
            cv.wait_for(lk, kFlushEvery, [this] { return stopping; });
            if (stopping) break;
            // A name that changes while no bytes arrive still closes the old file in time.
            switchIfRenamed();
            if (!pending.empty() || !file.IsOpen()) writeOut(false);
        }
    }

    void switchIfRenamed() {
        const std::string name = nameNow();
        if (name == target) return;
        writeOut(false);
        // Bytes the old file could not take go to the new one rather than being lost.
        closeFd();
        target = name;
    }
};

CommRawFileWriter::CommRawFileWriter(std::string scheme, Settings s)
    : CommLine(std::move(scheme)), s_(std::move(s)), impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    if (s_.BufSize > 0) impl_->cap = static_cast<size_t>(s_.BufSize);
}

CommRawFileWriter::~CommRawFileWriter() { Stop(); }

void CommRawFileWriter::SetClock(utils::Clock* clock) {
    std::lock_guard lk(impl_->mu);
    impl_->clock = clock != nullptr ? clock : &utils::SystemClock();
}

std::string CommRawFileWriter::CurrentPath() const {
    std::lock_guard lk(impl_->mu);
    return impl_->started ? impl_->target : std::string();
}

utils::Error CommRawFileWriter::Start() {
    auto& m = *impl_;
    {
        std::lock_guard lk(m.mu);
        if (m.started) return {};
        if (s_.FileTemplate.empty()) {
            auto err = utils::Errorf("%s the file name template is empty", m.who());
            setLastErr(err);
            return err;
        }
        m.target = m.nameNow();
        if (auto err = m.ensureOpen()) {
            setLastErr(err);
            return err;
        }
        m.failure.clear();
        m.dropped = 0;
        m.started = true;
        m.stopping = false;
        m.flusher = std::thread([&m] { m.flushLoop(); });
    }
    fireConnect();
    return {};
}

void CommRawFileWriter::Stop() {
    auto& m = *impl_;
    std::thread t;
    {
        std::lock_guard lk(m.mu);
        if (!m.started) return;
        m.stopping = true;
        t = std::move(m.flusher);
    }
    m.cv.notify_all();
    if (t.joinable()) t.join();
    {
        std::lock_guard lk(m.mu);
        m.writeOut(true);
        if (!m.pending.empty() || m.dropped > 0) {
            utils::GlobalLogger()->Errf("%s closed with %d bytes that could not be written to %s",
                                        m.who(), m.pending.size() + m.dropped, m.target);
        }
        m.pending.clear();
        m.dropped = 0;
        m.closeFd();
        m.started = false;
    }
    fireDisconnect();
}

int CommRawFileWriter::Send(std::span<const uint8_t> data) {
    auto& m = *impl_;
    std::unique_lock lk(m.mu);
    if (!m.started || m.stopping) {
        lk.unlock();
        return refuseSend(utils::Errorf("%s not started: nothing is written", m.who()));
    }
    m.switchIfRenamed();
    m.append(data);
    if (m.pending.size() >= m.cap) m.writeOut(false);
    return static_cast<int>(data.size());
}

void CommRawFileWriter::Flush() {
    auto& m = *impl_;
    std::lock_guard lk(m.mu);
    if (m.started) m.writeOut(true);
}

}  // namespace gnssio
