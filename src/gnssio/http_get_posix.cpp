#include <curl/curl.h>

#include <mutex>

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

}  // namespace

utils::Result<HttpBody> HttpGet(const std::string& url, long timeout_secs, size_t max_bytes) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* h = curl_easy_init();
    if (h == nullptr) return {{}, utils::Error("curl_easy_init failed")};
    HttpBody out;
    Sink sink{&out.body, max_bytes};
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout_secs);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    if (sink.over) {
        out.bodyFailed = true;
        return {std::move(out), utils::Errorf("body larger than %d bytes", max_bytes)};
    }
    if (rc != CURLE_OK) {
        const bool body = rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR ||
                          (rc == CURLE_OPERATION_TIMEDOUT && status != 0);
        out.bodyFailed = body;
        return {std::move(out),
                utils::Error(errbuf[0] != 0 ? std::string(errbuf) : curl_easy_strerror(rc))};
    }
    if (status < 200 || status > 299) {
        return {std::move(out), utils::Errorf("HTTP status %d", status)};
    }
    return {std::move(out), {}};
}

}  // namespace gnssio::detail
