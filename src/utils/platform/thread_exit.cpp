// Cleanups at the end of a thread through a thread-specific key: its destructor runs on both
// platforms at the thread's end, from storage of its own. (The Windows runtime emulates
// thread_local storage and frees it before it runs the C++ destructors of thread_local objects,
// so those destructors must not be relied on there.)
#include <pthread.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "utils/platform/platform.hpp"

namespace utils::platform {

namespace {

using Cleanups = std::vector<std::pair<void (*)(void*), void*>>;

void RunCleanups(void* p) {
    auto* list = static_cast<Cleanups*>(p);
    // Latest first, as destructors run.
    while (!list->empty()) {
        const auto [fn, arg] = list->back();
        list->pop_back();
        fn(arg);
    }
    delete list;
}

pthread_key_t CleanupKey() {
    static const pthread_key_t key = [] {
        pthread_key_t k{};
        if (::pthread_key_create(&k, RunCleanups) != 0) std::abort();
        return k;
    }();
    return key;
}

}  // namespace

void AtThreadExit(void (*fn)(void*), void* arg) {
    const pthread_key_t key = CleanupKey();
    auto* list = static_cast<Cleanups*>(::pthread_getspecific(key));
    if (list == nullptr) {
        list = new Cleanups;
        ::pthread_setspecific(key, list);
    }
    list->emplace_back(fn, arg);
}

}  // namespace utils::platform
