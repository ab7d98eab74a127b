// Pins the local zone for tests that read it, and restores the previous one, so the outcome does
// not depend on the zone of the machine and later tests see the zone they started with.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace testsupport {

class ZoneGuard {
public:
    explicit ZoneGuard(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ZoneGuard() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    std::string old_;
    bool had_ = false;
};

}  // namespace testsupport
