/*
 * The calling thread's platform id and a process-wide random generator whose mutex and engine are
 * function-local statics, each created on first use. Every draw holds the mutex around the engine
 * call.
 */
#include "utils/text/process.hpp"

#include <chrono>

#include "utils/platform/platform.hpp"

namespace utils {

Result<uint64_t> GetCurrentTaskID() {
    uint64_t id = 0;
    if (int err = platform::CurrentThreadId(&id); err != 0) {
        return {0, Errorf("gettid: %s", platform::ErrnoText(err))};
    }
    return {id, Error()};
}

std::mutex& GlobalRand::Lock() {
    static std::mutex mu;
    return mu;
}

std::mt19937_64& GlobalRand::Engine() {
    static std::mt19937_64 engine(
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count()));
    return engine;
}

int64_t GlobalRand::Int63n(int64_t n) {
    if (n <= 0) throw Panic("invalid argument to Int63n");
    // The distribution is built outside the lock and only the engine draw is guarded; n - 1 cannot
    // overflow because n > 0.
    std::uniform_int_distribution<int64_t> dist(0, n - 1);
    std::lock_guard<std::mutex> lock(Lock());
    return dist(Engine());
}

int GlobalRand::Intn(int n) {
    if (n <= 0) throw Panic("invalid argument to Intn");
    return static_cast<int>(Int63n(n));
}

uint64_t GlobalRand::Uint64() {
    std::lock_guard<std::mutex> lock(Lock());
    return Engine()();
}

}  // namespace utils
