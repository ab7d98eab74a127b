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
        set(tz);
    }
    ~ZoneGuard() { set(had_ ? old_.c_str() : nullptr); }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    // nullptr removes TZ; the C library then reads the zone again.
    static void set(const char* tz) {
#ifdef _WIN32
        ::_putenv_s("TZ", tz ? tz : "");
        ::_tzset();
#else
        if (tz) {
            setenv("TZ", tz, 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
#endif
    }

    std::string old_;
    bool had_ = false;
};

}  // namespace testsupport
