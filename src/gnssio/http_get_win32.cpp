#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <memory>
#include <string>

#include "gnssio/internal.hpp"
#include "gnssio/win32_text.hpp"
#include "utils/fmt/fmt.hpp"

namespace gnssio::detail {

namespace {

constexpr DWORD kMaxRedirects = 5;

struct HandleCloser {
    void operator()(void* h) const { ::WinHttpCloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The failure in the words the Linux build prints for the same case, where there is one.
std::string failure(DWORD e, const std::string& host, INTERNET_PORT port, long timeout_secs) {
    switch (e) {
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "Could not resolve host: " + host;
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return utils::Sprintf("Failed to connect to %s port %d: Couldn't connect to server",
                                  host, port);
        case ERROR_WINHTTP_TIMEOUT:
            return utils::Sprintf("Operation timed out after %d milliseconds", timeout_secs * 1000);
        case ERROR_WINHTTP_REDIRECT_FAILED:
            return utils::Sprintf("Maximum (%d) redirects followed", kMaxRedirects);
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "Connection reset by the server";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return "Weird server reply";
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
            return "SSL certificate problem: the server's certificate is not trusted";
        default:
            return WinErrText(e, L"winhttp.dll");
    }
}

}  // namespace

// WinHTTP rather than libcurl: Windows carries it, with the system's proxy settings and
// certificate store.
utils::Result<HttpBody> HttpGet(const std::string& url, long timeout_secs, size_t max_bytes) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::seconds(timeout_secs);
    // Every phase gets what is left of the whole time-out; at least 1 ms, as 0 means no limit.
    auto leftMs = [&until] {
        const auto d =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        return static_cast<int>(d > 1 ? d : 1);
    };

    HttpBody out;
    const std::wstring wurl = Wide(url);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    uc.dwSchemeLength = static_cast<DWORD>(-1);
    uc.dwHostNameLength = static_cast<DWORD>(-1);
    uc.dwUrlPathLength = static_cast<DWORD>(-1);
    uc.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (wurl.empty() || !::WinHttpCrackUrl(wurl.c_str(), 0, 0, &uc)) {
        const size_t colon = url.find("://");
        if (colon != std::string::npos && colon > 0) {
            const std::string scheme = url.substr(0, colon);
            if (scheme != "http" && scheme != "https") {
                return {std::move(out), utils::Errorf("Protocol \"%s\" not supported", scheme)};
            }
        }
        return {std::move(out), utils::Error("URL using bad/illegal format or missing URL")};
    }
    if (uc.nScheme != INTERNET_SCHEME_HTTP && uc.nScheme != INTERNET_SCHEME_HTTPS) {
        return {std::move(out), utils::Errorf("Protocol \"%s\" not supported",
                                              Narrow(uc.lpszScheme, uc.dwSchemeLength))};
    }
    const std::wstring whost(uc.lpszHostName, uc.dwHostNameLength);
    const std::string host = Narrow(uc.lpszHostName, uc.dwHostNameLength);
    std::wstring wpath(uc.lpszUrlPath, uc.dwUrlPathLength);
    wpath.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);
    if (wpath.empty()) wpath = L"/";
    auto fail = [&](DWORD e, bool body) -> utils::Result<HttpBody> {
        out.bodyFailed = body;
        return {std::move(out), utils::Error(failure(e, host, uc.nPort, timeout_secs))};
    };

    Handle session(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return fail(::GetLastError(), false);
    Handle conn(::WinHttpConnect(session.get(), whost.c_str(), uc.nPort, 0));
    if (!conn) return fail(::GetLastError(), false);
    Handle req(::WinHttpOpenRequest(conn.get(), L"GET", wpath.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    uc.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!req) return fail(::GetLastError(), false);
    // Redirects between http and https either way, at most five, as on Linux.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
    ::WinHttpSetOption(req.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD maxRedirects = kMaxRedirects;
    ::WinHttpSetOption(req.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &maxRedirects,
                       sizeof maxRedirects);
    auto setTimeouts = [&] {
        const int ms = leftMs();
        ::WinHttpSetTimeouts(req.get(), ms, ms, ms, ms);
    };
    setTimeouts();
    if (!::WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                              0, 0, 0)) {
        return fail(::GetLastError(), false);
    }
    setTimeouts();
    if (!::WinHttpReceiveResponse(req.get(), nullptr)) return fail(::GetLastError(), false);
    DWORD status = 0;
    DWORD len = sizeof status;
    ::WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &len, WINHTTP_NO_HEADER_INDEX);
    char buf[16384];
    for (;;) {
        if (Clock::now() >= until) return fail(ERROR_WINHTTP_TIMEOUT, true);
        setTimeouts();
        DWORD got = 0;
        if (!::WinHttpReadData(req.get(), buf, sizeof buf, &got)) {
            return fail(::GetLastError(), true);
        }
        if (got == 0) break;
        if (out.body.size() + got > max_bytes) {
            out.bodyFailed = true;
            return {std::move(out), utils::Errorf("body larger than %d bytes", max_bytes)};
        }
        out.body.append(buf, got);
    }
    if (status < 200 || status > 299) {
        return {std::move(out), utils::Errorf("HTTP status %d", status)};
    }
    return {std::move(out), {}};
}

}  // namespace gnssio::detail
