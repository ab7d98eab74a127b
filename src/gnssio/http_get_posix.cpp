#include <curl/curl.h>
#include <dlfcn.h>

#include <mutex>
#include <string>

#include "gnssio/internal.hpp"
#include "utils/fmt/fmt.hpp"

namespace gnssio::detail {

namespace {

struct Sink {
    std::string* body;
    size_t max;
    bool over = false;
};

size_t onData(char* data, size_t size, size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t len = size * n;
    if (sink->body->size() + len > sink->max) {
        sink->over = true;
        return 0;  // ends the transfer with a write error
    }
    sink->body->append(data, len);
    return len;
}

// libcurl and the dozens of libraries it pulls in are loaded at the first GET, not at every
// start of every program that links the comm lines: most runs never read a track over HTTP.
constexpr const char* kCurlLib = "libcurl.so.4";

struct Curl {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    std::string err;  // why the library cannot be used; empty when it can
};

template <typename Fn>
bool bind(void* lib, const char* name, Fn* fn, std::string* err) {
    *fn = reinterpret_cast<Fn>(::dlsym(lib, name));
    if (*fn != nullptr) return true;
    const char* why = ::dlerror();
    *err = utils::Sprintf("%s: %s", kCurlLib, why != nullptr ? why : name);
    return false;
}

// Loaded once for the life of the process; a library that is missing fails every GET with the
// same words.
const Curl& curl() {
    static const Curl api = [] {
        Curl c;
        void* lib = ::dlopen(kCurlLib, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            const char* why = ::dlerror();
            c.err = utils::Sprintf("cannot load %s: %s", kCurlLib, why != nullptr ? why : "");
            return c;
        }
        if (!bind(lib, "curl_global_init", &c.global_init, &c.err) ||
            !bind(lib, "curl_easy_init", &c.easy_init, &c.err) ||
            !bind(lib, "curl_easy_setopt", &c.easy_setopt, &c.err) ||
            !bind(lib, "curl_easy_perform", &c.easy_perform, &c.err) ||
            !bind(lib, "curl_easy_getinfo", &c.easy_getinfo, &c.err) ||
            !bind(lib, "curl_easy_cleanup", &c.easy_cleanup, &c.err) ||
            !bind(lib, "curl_easy_strerror", &c.easy_strerror, &c.err)) {
            return c;
        }
        if (const CURLcode rc = c.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
            c.err = utils::Sprintf("%s: %s", kCurlLib, c.easy_strerror(rc));
        }
        return c;
    }();
    return api;
}

}  // namespace

utils::Result<HttpBody> HttpGet(const std::string& url, long timeout_secs, size_t max_bytes) {
    const Curl& c = curl();
    if (!c.err.empty()) return {{}, utils::Error(c.err)};
    CURL* h = c.easy_init();
    if (h == nullptr) return {{}, utils::Error("curl_easy_init failed")};
    HttpBody out;
    Sink sink{&out.body, max_bytes};
    char errbuf[CURL_ERROR_SIZE] = {0};
    c.easy_setopt(h, CURLOPT_URL, url.c_str());
    c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    c.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    c.easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    c.easy_setopt(h, CURLOPT_TIMEOUT, timeout_secs);
    c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    c.easy_setopt(h, CURLOPT_WRITEFUNCTION, onData);
    c.easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    c.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    const CURLcode rc = c.easy_perform(h);
    long status = 0;
    c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    c.easy_cleanup(h);
    if (sink.over) {
        out.bodyFailed = true;
        return {std::move(out), utils::Errorf("body larger than %d bytes", max_bytes)};
    }
    if (rc != CURLE_OK) {
        const bool body = rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR ||
                          (rc == CURLE_OPERATION_TIMEDOUT && status != 0);
        out.bodyFailed = body;
        return {std::move(out),
                utils::Error(errbuf[0] != 0 ? std::string(errbuf) : c.easy_strerror(rc))};
    }
    if (status < 200 || status > 299) {
        return {std::move(out), utils::Errorf("HTTP status %d", status)};
    }
    return {std::move(out), {}};
}

}  // namespace gnssio::detail
