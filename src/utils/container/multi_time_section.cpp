/*
 * Parses a list of time-of-day sections such as "08:00-12:00,13:00~17:00" and tells which section
 * holds a given time. Parse fills three parallel vectors: the raw text, the start bounds and the
 * end bounds, and it records any bound text that is no time. A zero bound leaves that side open.
 * AddRandSec* shifts the non-zero bounds by random whole seconds, and String prints those shifted
 * bounds, not the raw text.
 */
#include "utils/container/multi_time_section.hpp"

#include <algorithm>

#include "utils/fmt/error.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/text/process.hpp"
#include "utils/text/split.hpp"
#include "utils/text/time.hpp"
#include "utils/text/time_util.hpp"

namespace utils {

namespace {

// A bound that reads as 0 is either a written midnight ("00:00", "0s") or text that is no time
// at all; only the second kind deserves a warning.
bool unreadable(std::string_view bound) {
    // Empty bounds are open, and any bound with a non-zero value is readable.
    if (bound.empty() || ParseDuration(bound).count() != 0) return false;
    if (ParseDurationStrict(bound).ok()) return false;
    // Example: "00:00" is only zeros and colons, so it passes, while "abc" is flagged.
    return !std::all_of(bound.begin(), bound.end(), [](char c) { return c == '0' || c == ':'; });
}

void addRand(std::vector<std::chrono::nanoseconds>& bounds, int n,
             const MultiTimeSection::RandFunc& rand) {
    // n is the exclusive limit of the random seconds; zero or negative is refused.
    if (n <= 0) throw Panic(Sprintf("MultiTimeSection: 随机秒数必须大于0, 实际为%d", n));
    for (auto& b : bounds) {
        // Open bounds stay open instead of turning into a random time after midnight.
        if (b.count() <= 0) continue;
        const int64_t r = rand ? rand(n) : GlobalRand::Int63n(n);
        // The clamp keeps a caller's rand within 0..n-1. Example: n 60 moves 08:00 to a time from
        // 08:00:00 to 08:00:59.
        b += std::chrono::seconds(std::clamp<int64_t>(r, 0, n - 1));
    }
}

}  // namespace

void MultiTimeSection::Parse(std::string_view text) {
    auto pieces = SplitN(text, ",", 0);
    // The separator falls back from commas to semicolons to spaces when the text gives only one
    // piece. Example: "08:00-12:00;13:00-17:00" splits on ";" into two sections.
    if (pieces.size() == 1) pieces = SplitN(text, ";", 0);
    if (pieces.size() == 1) pieces = SplitN(text, " ", 0);
    // All four lists are cleared, so parsing again replaces the sections instead of adding to
    // them.
    rawSections.clear();
    startlist.clear();
    endlist.clear();
    unreadable_.clear();
    for (const auto raw : pieces) {
        const std::string_view piece = TrimBlanks(raw);
        if (piece.empty()) continue;
        rawSections.emplace_back(piece);
        auto sep = piece.find('-');
        if (sep == std::string_view::npos) sep = piece.find('~');
        const std::string_view start = piece.substr(0, sep);
        const std::string_view end =
            sep == std::string_view::npos ? std::string_view() : piece.substr(sep + 1);
        startlist.push_back(ParseDuration(start));
        // Without '-' or '~' the whole piece is the start and the end stays open.
        endlist.push_back(end.empty() ? std::chrono::nanoseconds(0) : ParseDuration(end));
        for (const auto b : {start, end}) {
            if (unreadable(b)) unreadable_.emplace_back(b);
        }
    }
}

std::string MultiTimeSection::IsNowIn() const {
    return IsTimeOfDayIn(TimeInLocalToday(Time::Now()));
}

std::string MultiTimeSection::IsTimeOfDayIn(std::chrono::nanoseconds time_of_day) const {
    // The time is truncated to whole minutes. With end 12:00, 12:00:59 still counts as inside;
    // with start 08:00:30, 08:00:45 becomes 08:00 and counts as outside.
    const auto t = std::chrono::duration_cast<std::chrono::minutes>(time_of_day);
    for (size_t i = 0; i < rawSections.size(); ++i) {
        if (startlist[i].count() != 0 && t < startlist[i]) continue;
        if (endlist[i].count() != 0 && endlist[i] < t) continue;
        // The first matching section wins, and its raw text is never empty, so "" can only mean
        // that no section matched.
        return rawSections[i];
    }
    return "";
}

std::string MultiTimeSection::String() const {
    std::string out;
    for (size_t i = 0; i < rawSections.size(); ++i) {
        if (i > 0) out += ',';
        AppendSprintf(out, "%v-%v", startlist[i], endlist[i]);
    }
    return out;
}

void MultiTimeSection::AddRandSecForStart(int n, const RandFunc& rand) {
    addRand(startlist, n, rand);
}

void MultiTimeSection::AddRandSecForEnd(int n, const RandFunc& rand) { addRand(endlist, n, rand); }

}  // namespace utils
