// The HTTPS client over WinHTTP in synchronous mode. WinHTTP keeps its own
// connection pool per session, so a client is one session.
#include "platform/win32.h"

#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/http.h"
#include "platform/http_internal.h"
#include "platform/syserror.h"
#include "platform/utf16.h"

using namespace std::chrono;

namespace {

// Caps name resolution and connecting alike; setTimeouts shortens it when less of the overall
// limit is left.
constexpr milliseconds connectLimit{30000};
constexpr milliseconds handshakeLimit{10000};

// unique_ptr skips the deleter for a null handle, so a failed open that returned null needs no
// special case.
struct internetCloser {
    void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using internet = std::unique_ptr<void, internetCloser>;

}  // namespace

struct httpClientState {
    // Declared before the two handles below, so it is destroyed after them: members go in reverse
    // order.
    internet session;
    httpOptions options;
    // The request under way; its body reads from request.
    internet connection;
    internet request;
    // time_point::max() stands for no overall limit.
    steady_clock::time_point deadline;
    // Started by httpGet; the closing of the body completes it with the byte count and logs it.
    requestRecord record;
};

struct httpBodyState {
    // Not owned: the client must outlive the body, whose closer still writes to the client's
    // record.
    httpClientState* client;
    // The length the server announced for an uncoded body: WinHTTP reports
    // a connection closed early as a normal end.
    std::optional<uint64_t> announced;
    // Counts bytes as handed to the caller, to be compared with announced at the end.
    uint64_t received = 0;
    bool ended = false;
};

namespace {

// WinHTTP's codes have their texts in winhttp.dll, not in the system table.
Error winhttpError(DWORD code) {
    // Codes outside WinHTTP's own range are ordinary system errors, which GetLastError can return
    // after these calls too.
    if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_LAST) return systemError(code);
    wchar_t buf[512];
    DWORD flags = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD n = FormatMessageW(flags, GetModuleHandleW(L"winhttp.dll"), code, 0, buf, 512, nullptr);
    while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ')) --n;
    // No text was found, or only trailing blanks were, so the number itself is reported, as in
    // "winhttp error 12002".
    if (n == 0) return Error{"winhttp error " + std::to_string(code)};
    return Error{narrow(wideView(buf, n))};
}

// Call it directly after the failing call, before another API call can replace the thread's last
// error.
Error lastWinhttpError() { return winhttpError(GetLastError()); }

// The lower bound is 1 because a 0 would switch the limit off; the upper one is the largest int.
int clampMs(milliseconds d) {
    return static_cast<int>(std::clamp<milliseconds::rep>(d.count(), 1, 0x7fffffff));
}

// Before each blocking call: every wait bounded by the time left of the
// overall limit; receiving also by the stall limit, or by the handshake limit
// while the request is being sent. 0 means no limit to WinHTTP.
Status setTimeouts(httpClientState& s, bool sending) {
    // max() means unlimited here and in receive, and becomes WinHTTP's 0 only at the end, so
    // std::min works throughout. With 60 s left while sending, connect gets 30000, send 60000 and
    // receive 10000; with 5 s left all get 5000.
    milliseconds left = milliseconds::max();
    if (s.deadline != steady_clock::time_point::max()) {
        left = duration_cast<milliseconds>(s.deadline - steady_clock::now());
        // A remainder under one millisecond truncates to zero and counts as expired.
        if (left <= milliseconds::zero()) return winhttpError(ERROR_WINHTTP_TIMEOUT);
    }
    milliseconds receive = left;
    if (sending) receive = std::min(receive, handshakeLimit);
    if (!sending && s.options.stall > milliseconds::zero()) receive = std::min(receive, s.options.stall);
    int connect = clampMs(std::min(left, connectLimit));
    int other = left == milliseconds::max() ? 0 : clampMs(left);
    int recv = receive == milliseconds::max() ? 0 : clampMs(receive);
    if (!WinHttpSetTimeouts(s.request.get(), connect, connect, other, recv)) return lastWinhttpError();
    // Wine bounds the TLS handshake by this one rather than the receive timeout.
    DWORD headers = static_cast<DWORD>(recv);
    // The result is ignored, so a system that rejects this option still goes on with the timeouts
    // set above.
    WinHttpSetOption(s.request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers, sizeof headers);
    return {};
}

// HTTPS_PROXY as WinHTTP takes it, "host[:port]": Wine reads a scheme
// prefix as the host name.
std::string proxyServer(std::string proxy) {
    if (size_t scheme = proxy.find("://"); scheme != std::string::npos) proxy.erase(0, scheme + 3);
    while (proxy.ends_with('/')) proxy.pop_back();
    return proxy;
}

Result<internet> openSession(const std::string& userAgent) {
    std::u16string agent = wstr(userAgent);
    std::string proxy = proxyServer(firstEnv({"https_proxy", "HTTPS_PROXY"}));
    std::string bypass = winhttpBypassList(firstEnv({"no_proxy", "NO_PROXY"}));
    HINTERNET h;
    // A bypass of "*" exempts every host, so the session is opened without a proxy at all.
    if (proxy.empty() || bypass == "*") {
        h = WinHttpOpen(wideChars(agent), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, 0);
    } else {
        std::u16string wideProxy = wstr(proxy), wideBypass = wstr(bypass);
        h = WinHttpOpen(wideChars(agent), WINHTTP_ACCESS_TYPE_NAMED_PROXY, wideChars(wideProxy),
                        bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : wideChars(wideBypass), 0);
    }
    if (h == nullptr) return lastWinhttpError();
    return internet(h);
}

struct urlParts {
    std::u16string host;
    INTERNET_PORT port = 0;
    std::u16string pathAndQuery;
    bool secure = false;
};

Result<urlParts> crackUrl(const std::u16string& url) {
    URL_COMPONENTS c{};
    c.dwStructSize = sizeof c;
    // A length of -1 with a null pointer asks for pointers into url instead of copies. These parts
    // are not zero-terminated, so they are copied below by their lengths.
    c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wideChars(url), static_cast<DWORD>(url.size()), 0, &c)) {
        return lastWinhttpError();
    }
    urlParts p;
    p.host.assign(reinterpret_cast<const char16_t*>(c.lpszHostName), c.dwHostNameLength);
    p.port = c.nPort;
    p.pathAndQuery.assign(reinterpret_cast<const char16_t*>(c.lpszUrlPath), c.dwUrlPathLength);
    p.pathAndQuery.append(reinterpret_cast<const char16_t*>(c.lpszExtraInfo), c.dwExtraInfoLength);
    // A request needs a path, so a bare host asks for the root.
    if (p.pathAndQuery.empty()) p.pathAndQuery = u"/";
    p.secure = c.nScheme == INTERNET_SCHEME_HTTPS;
    return p;
}

// Request options; the two that older systems and Wine lack are wishes.
Status configureRequest(HINTERNET request, bool ranged) {
    DWORD redirects = 9;
    // Without the redirect limit the request fails, while a refused decompression option below
    // only means an uncompressed transfer.
    if (!WinHttpSetOption(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                          sizeof redirects)) {
        return lastWinhttpError();
    }
    // A ranged answer must be the stored bytes themselves.
    if (!ranged) {
        DWORD gzip = WINHTTP_DECOMPRESSION_FLAG_GZIP;
        WinHttpSetOption(request, WINHTTP_OPTION_DECOMPRESSION, &gzip, sizeof gzip);
    }
    return {};
}

// Fills the handles in the client state step by step; on an error httpGet drops whatever was
// opened.
Status openRequest(httpClientState& s, const std::string& url, bool ranged) {
    Result<urlParts> parts = crackUrl(wstr(url));
    if (!parts) return parts.error();
    s.connection.reset(WinHttpConnect(s.session.get(), wideChars(parts->host), parts->port, 0));
    if (!s.connection) return lastWinhttpError();
    s.request.reset(WinHttpOpenRequest(s.connection.get(), L"GET", wideChars(parts->pathAndQuery),
                                       nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                       parts->secure ? WINHTTP_FLAG_SECURE : 0));
    if (!s.request) return lastWinhttpError();
    return configureRequest(s.request.get(), ranged);
}

// Each header ends in CRLF, as in "Range: bytes=0-99\r\n"; an empty list gives an empty block,
// which the sender replaces by the no-headers constant.
std::u16string headerBlock(const std::vector<httpHeader>& headers) {
    std::string block;
    for (const httpHeader& h : headers) block += h.name + ": " + h.value + "\r\n";
    return wstr(block);
}

Status sendAndReceive(httpClientState& s, const std::vector<httpHeader>& headers) {
    std::u16string block = headerBlock(headers);
    if (Status st = setTimeouts(s, true); !st) return st;
    if (!WinHttpSendRequest(s.request.get(), block.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wideChars(block),
                            static_cast<DWORD>(block.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
        return lastWinhttpError();
    }
    // Sending has used up part of the overall limit, so the rest is measured again, and the stall
    // limit now takes the place of the handshake limit.
    if (Status st = setTimeouts(s, false); !st) return st;
    if (!WinHttpReceiveResponse(s.request.get(), nullptr)) return lastWinhttpError();
    return {};
}

Result<int> statusCode(HINTERNET request) {
    DWORD status = 0, size = sizeof status;
    // The number flag makes WinHTTP write a DWORD instead of text.
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return lastWinhttpError();
    }
    return static_cast<int>(status);
}

std::optional<std::u16string> textHeader(HINTERNET request, DWORD query) {
    wchar_t buf[64];
    // The size is in bytes both ways, and on success leaves out the terminator, hence the division
    // below. A header that is absent or does not fit gives nullopt.
    DWORD size = sizeof buf;
    if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, buf, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    return std::u16string(wideView(buf, size / sizeof(wchar_t)));
}

// Content-Length of a body that arrives as sent (no content coding).
std::optional<uint64_t> announcedLength(HINTERNET request) {
    // With a coding, Content-Length counts coded bytes, which cannot be compared with the decoded
    // bytes that are received.
    if (textHeader(request, WINHTTP_QUERY_CONTENT_ENCODING)) return std::nullopt;
    std::optional<std::u16string> length = textHeader(request, WINHTTP_QUERY_CONTENT_LENGTH);
    if (!length) return std::nullopt;
    std::string digits = narrow(*length);
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole text must be a number that fits: "1000" gives 1000, while "10, 10" stops at the
    // comma and counts as unknown.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

// The protocol of the answer, where the system tells it (Wine does not).
std::string protocolUsed(HINTERNET request) {
    DWORD used = 0, size = sizeof used;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_HTTP_PROTOCOL_USED, &used, &size)) return {};
    return (used & WINHTTP_PROTOCOL_FLAG_HTTP2) ? "HTTP/2" : "HTTP/1.1";
}

// Keeps the text for the log line written when the body closes, and passes the error on.
Error readFailed(httpClientState& s, Error e) {
    s.record.error = e.text;
    return e;
}

// The request goes before the connection it was opened on. Calling it with nothing open does
// nothing.
void dropRequest(httpClientState& s) {
    s.request.reset();
    s.connection.reset();
}

}  // namespace

void httpClientCloser::operator()(httpClientState* c) const {
    dropRequest(*c);
    delete c;
}

// Logging waits until here because the byte count is final only now; a body abandoned halfway is
// logged with what was read.
void httpBodyCloser::operator()(httpBodyState* b) const {
    b->client->record.bytes = b->received;
    logRequest(b->client->record);
    dropRequest(*b->client);
    delete b;
}

Result<httpClient> makeHttpClient(const httpOptions& options) {
    Result<internet> session = openSession(options.userAgent);
    if (!session) return session.error();
    DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
    // Where HTTP/2 is not supported the option fails unnoticed and the session stays with
    // HTTP/1.1.
    WinHttpSetOption(session->get(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
    // The state lives on the heap, so a body's pointer to it stays valid when the httpClient is
    // moved.
    httpClient client{std::unique_ptr<httpClientState, httpClientCloser>(new httpClientState)};
    client.state->session = std::move(*session);
    client.state->options = options;
    return client;
}

// One request at a time: close the previous response's body before the next call, since that
// closer drops whatever request the client then holds. Statuses such as 404 are returned as
// responses, not as errors.
Result<httpResponse> httpGet(httpClient& client, const std::string& url,
                             const std::vector<httpHeader>& headers) {
    httpClientState& s = *client.state;
    dropRequest(s);
    s.record = requestStarted(url, headers);
    // Fixed once for the whole exchange, so later body reads draw on the same limit.
    s.deadline = s.options.timeout > milliseconds::zero() ? steady_clock::now() + s.options.timeout
                                                          : steady_clock::time_point::max();
    Status st = openRequest(s, url, hasHeader(headers, "Range"));
    if (st) st = sendAndReceive(s, headers);
    Result<int> status = st ? statusCode(s.request.get()) : Result<int>(st.error());
    // No body exists on this path to log the request, so it is logged here.
    if (!status) {
        dropRequest(s);
        s.record.error = status.error().text;
        logRequest(s.record);
        return status.error();
    }
    httpResponse response;
    response.status = *status;
    s.record.status = *status;
    s.record.version = protocolUsed(s.request.get());
    response.contentRange = narrow(textHeader(s.request.get(), WINHTTP_QUERY_CONTENT_RANGE).value_or(u""));
    response.body.reset(new httpBodyState{&s, announcedLength(s.request.get())});
    return response;
}

// Returns 0 at the end of the body, and also for n == 0, which says nothing about the end.
Result<size_t> readBody(httpResponse& response, char* buf, size_t n) {
    httpBodyState& b = *response.body;
    httpClientState& s = *b.client;
    if (b.ended || n == 0) return size_t{0};
    if (Status st = setTimeouts(s, false); !st) return st.error();
    // Waits for some bytes, so a read never holds back what has arrived.
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(s.request.get(), &available)) return readFailed(s, lastWinhttpError());
    if (available == 0) {
        // With 1000 bytes announced and 600 received, the early end becomes a connection error
        // rather than a short body.
        if (b.announced && b.received < *b.announced) return readFailed(s, winhttpError(ERROR_WINHTTP_CONNECTION_ERROR));
        b.ended = true;
        return size_t{0};
    }
    DWORD got = 0;
    // Taking the minimum first also keeps the value within a DWORD: n = 65536 with 8192 available
    // reads 8192.
    DWORD want = static_cast<DWORD>(std::min<size_t>(n, available));
    if (!WinHttpReadData(s.request.get(), buf, want, &got)) return readFailed(s, lastWinhttpError());
    b.received += got;
    return size_t{got};
}
