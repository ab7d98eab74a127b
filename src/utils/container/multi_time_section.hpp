// MultiTimeSection: daily working periods written as text ("08:00-12:00,13:30-17:30") and the
// question whether a local time of day falls into one of them. Starts and ends can be pushed
// later by a random number of seconds, so that many clients configured alike do not all act at
// the same second.
//
// A bound is a clock time (hh:mm, hh:mm:ss, hhmm, hh) or a duration text (8h30m) since midnight;
// an empty or unreadable bound means "no bound". Bounds are inclusive at minute precision; a
// period whose end is before its start (one crossing midnight) never matches.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace utils {

class MultiTimeSection {
public:
    // A draw from [0, n); the default is the process-wide generator.
    using RandFunc = std::function<int64_t(int64_t n)>;

    // Replaces every period. Pieces are separated by ",", else by ";", else by blanks; each is
    // split at its first "-" (or, without one, its first "~") into start and end.
    void Parse(std::string_view text);
    // The matching period as written, "" when none matches the current local time of day.
    std::string IsNowIn() const;
    // The same for a time since local midnight; seconds and below are dropped first.
    std::string IsTimeOfDayIn(std::chrono::nanoseconds time_of_day) const;
    // "%v-%v" of each period's start and end in the compact duration text, joined by ",".
    std::string String() const;
    // Each non-zero start (end) is moved later by a whole number of seconds drawn from [0, n).
    // n <= 0 is a programming error (Panic).
    void AddRandSecForStart(int n, const RandFunc& rand = {});
    void AddRandSecForEnd(int n, const RandFunc& rand = {});

    size_t Count() const { return rawSections.size(); }
    const std::vector<std::string>& RawSections() const { return rawSections; }
    const std::vector<std::chrono::nanoseconds>& StartList() const { return startlist; }
    const std::vector<std::chrono::nanoseconds>& EndList() const { return endlist; }
    // Bound texts of the last Parse that could not be read as a time and so mean "no bound"
    // (an empty bound is intended and not listed), for a warning to whoever wrote them.
    const std::vector<std::string>& UnreadableBounds() const { return unreadable_; }

private:
    std::vector<std::string> rawSections;
    std::vector<std::chrono::nanoseconds> startlist;
    std::vector<std::chrono::nanoseconds> endlist;
    std::vector<std::string> unreadable_;
};

}  // namespace utils
