// Per-thread objects with destructors. A thread_local object with a destructor is unsafe on
// Windows, where the runtime frees thread storage before it runs such destructors; PerThread keeps
// only a plain pointer in thread_local storage and destroys the object through AtThreadExit.
#pragma once

#include "utils/platform/platform.hpp"

namespace utils::platform {

// The calling thread's T, value-initialised at its first use and destroyed when the thread ends.
// Not for use by cleanups that run at the thread's end.
template <class T>
T& PerThread() {
    thread_local T* p = nullptr;
    if (p == nullptr) {
        p = new T();
        AtThreadExit([](void* q) { delete static_cast<T*>(q); }, p);
    }
    return *p;
}

}  // namespace utils::platform
