// Facts about the running process and thread, and the process-wide pseudo-random generator.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>

#include "utils/fmt/error.hpp"

namespace utils {

// The platform's numeric id of the calling thread (diagnostic text only).
Result<uint64_t> GetCurrentTaskID();

// The process-wide pseudo-random generator, seeded once with the current time in nanoseconds
// since the Unix epoch. Hold Lock() while drawing from Engine().
class GlobalRand {
public:
    static std::mutex& Lock();
    static std::mt19937_64& Engine();  // guarded by Lock()

    // A uniform draw from [0, n); n <= 0 is a programming error (Panic).
    static int64_t Int63n(int64_t n);
    static int Intn(int n);
    static uint64_t Uint64();
};

}  // namespace utils
