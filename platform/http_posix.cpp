// The HTTPS client over libcurl's multi interface: one easy handle per
// client, driven from httpGet and readBody, so the body streams to the
// caller with a bounded buffer.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/http.h"
#include "platform/http_internal.h"

using namespace std::chrono;

namespace {

constexpr milliseconds connectLimit{30000};
constexpr milliseconds handshakeLimit{10000};
constexpr long idleConnectionSeconds = 90;

struct easyCloser {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct multiCloser {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct slistCloser {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

struct httpClientState {
    std::unique_ptr<CURLM, multiCloser> multi;
    std::unique_ptr<CURL, easyCloser> easy;
    httpOptions options;
    std::unique_ptr<curl_slist, slistCloser> headers;
    char errorText[CURL_ERROR_SIZE] = {};

    // The request under way.
    bool attached = false;  // the easy handle is in the multi handle
    bool finalHeaders = false;  // the final answer's header block has ended
    bool finished = false;
    CURLcode result = CURLE_OK;
    long blockStatus = 0;
    bool blockHasLocation = false;
    std::string blockContentRange;
    bool paused = false;
    std::string buffer;
    size_t readPos = 0;
    steady_clock::time_point lastByte;
    // Sockets opened for this request, and when one was first seen connected.
    std::vector<curl_socket_t> freshSockets;
    std::optional<steady_clock::time_point> connectedAt;
    requestRecord record;
};

struct httpBodyState {
    httpClientState* client;
};

namespace {

bool startsWithNoCase(const char* text, size_t n, const char* prefix) {
    size_t len = std::strlen(prefix);
    return n >= len && strncasecmp(text, prefix, len) == 0;
}

// A header line's value without the name, the spaces around it and the line end.
std::string trimmedValue(const char* data, size_t len, size_t nameLen) {
    std::string_view v(data + nameLen, len - nameLen);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
        v.remove_suffix(1);
    return std::string(v);
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Tracks header blocks: the final answer is the first that is neither
// informational nor a redirect that curl goes on to follow.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<httpClientState*>(user);
    size_t len = size * n;
    s->lastByte = steady_clock::now();
    if (startsWithNoCase(data, len, "HTTP/")) {
        s->blockStatus = 0;
        s->blockHasLocation = false;
        s->blockContentRange.clear();
        curl_easy_getinfo(s->easy.get(), CURLINFO_RESPONSE_CODE, &s->blockStatus);
    } else if (startsWithNoCase(data, len, "location:")) {
        s->blockHasLocation = true;
    } else if (startsWithNoCase(data, len, "content-range:")) {
        s->blockContentRange = trimmedValue(data, len, sizeof "content-range:" - 1);
    } else if (len <= 2 && (len == 0 || data[0] == '\r' || data[0] == '\n')) {
        bool interim = s->blockStatus < 200 || (isRedirect(s->blockStatus) && s->blockHasLocation);
        if (!interim) s->finalHeaders = true;
    }
    return len;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<httpClientState*>(user);
    size_t len = size * n;
    s->lastByte = steady_clock::now();
    if (!s->finalHeaders) return len;  // the body of a redirect being followed
    if (s->buffer.size() >= s->options.readAhead) {
        s->paused = true;
        return CURL_WRITEFUNC_PAUSE;  // curl hands the same bytes again on resume
    }
    s->buffer.append(data, len);
    return len;
}

Error curlError(httpClientState& s, CURLcode code) {
    if (s.errorText[0] != '\0') return Error{s.errorText};
    return Error{curl_easy_strerror(code)};
}

Error timedOut() { return Error{curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)}; }

void detach(httpClientState& s) {
    if (s.attached) curl_multi_remove_handle(s.multi.get(), s.easy.get());
    s.attached = false;
}

curl_off_t infoTime(CURL* easy, CURLINFO what) {
    curl_off_t t = 0;
    curl_easy_getinfo(easy, what, &t);
    return t;
}

curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* s = static_cast<httpClientState*>(user);
    curl_socket_t fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD) s->freshSockets.push_back(fd);
    return fd;
}

int onCloseSocket(void* user, curl_socket_t fd) {
    auto* s = static_cast<httpClientState*>(user);
    std::erase(s->freshSockets, fd);
    return close(fd);
}

bool anyConnected(const std::vector<curl_socket_t>& fds) {
    return std::any_of(fds.begin(), fds.end(), [](curl_socket_t fd) {
        sockaddr_storage peer;
        socklen_t len = sizeof peer;
        return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
    });
}

// The TLS handshake gets its own limit once a new TCP connection stands
// (curl's connect timeout covers both together, and curl tells the connect
// time only once the handshake is done, so the sockets are watched).
milliseconds handshakeLeft(httpClientState& s) {
    if (infoTime(s.easy.get(), CURLINFO_APPCONNECT_TIME_T) != 0 ||
        infoTime(s.easy.get(), CURLINFO_PRETRANSFER_TIME_T) != 0) {
        return milliseconds::max();
    }
    if (!s.connectedAt && anyConnected(s.freshSockets)) s.connectedAt = steady_clock::now();
    if (!s.connectedAt) return milliseconds::max();
    return duration_cast<milliseconds>(*s.connectedAt + handshakeLimit - steady_clock::now());
}

// The time left before the stall limit or the handshake limit; negative once
// one of them has passed.
milliseconds timerLeft(httpClientState& s, steady_clock::time_point waitStart) {
    milliseconds left = handshakeLeft(s);
    if (s.options.stall > milliseconds::zero()) {
        auto since = std::max(s.lastByte, waitStart);
        left = std::min(left, duration_cast<milliseconds>(since + s.options.stall - steady_clock::now()));
    }
    return left;
}

void collectDone(httpClientState& s) {
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(s.multi.get(), &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        s.finished = true;
        s.result = msg->data.result;
    }
}

// Drives the transfer until ready() holds or the transfer ends.
template <class Ready>
Status pump(httpClientState& s, Ready ready) {
    auto waitStart = steady_clock::now();
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(s.multi.get(), &running);
        if (mc != CURLM_OK) return Error{curl_multi_strerror(mc)};
        collectDone(s);
        if (ready() || s.finished) return {};
        milliseconds left = timerLeft(s, waitStart);
        if (left <= milliseconds::zero()) return timedOut();
        int waitMs = static_cast<int>(std::min(left, milliseconds(1000)).count());
        mc = curl_multi_poll(s.multi.get(), nullptr, 0, waitMs, nullptr);
        if (mc != CURLM_OK) return Error{curl_multi_strerror(mc)};
    }
}

// The system's trust store, read once for every client of the process:
// read per connection, as curl does, it costs about a megabyte and 30 ms
// each, and a patch runs several clients at once. Null where curl names
// no store of its own; clients then read theirs as usual.
X509_STORE* sharedTrustStore() {
    static X509_STORE* store = [] {
        std::unique_ptr<CURL, easyCloser> probe(curl_easy_init());
        const char* bundle = nullptr;
        const char* folder = nullptr;
        if (!probe || curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &bundle) != CURLE_OK ||
            curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &folder) != CURLE_OK || (!bundle && !folder)) {
            return static_cast<X509_STORE*>(nullptr);
        }
        X509_STORE* loaded = X509_STORE_new();
        if (!loaded || (bundle && X509_STORE_load_file(loaded, bundle) != 1) ||
            (folder && X509_STORE_load_path(loaded, folder) != 1)) {
            X509_STORE_free(loaded);
            return static_cast<X509_STORE*>(nullptr);
        }
        // The flags curl sets on a store it reads itself.
        X509_STORE_set_flags(loaded, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
        return loaded;
    }();
    return store;
}

CURLcode useSharedStore(CURL*, void* context, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

// Verification against the shared store, where this libcurl takes a TLS
// context callback (its OpenSSL back end); curl then reads no store itself.
void trustSharedStore(CURL* e) {
    X509_STORE* store = sharedTrustStore();
    if (!store || curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, useSharedStore) != CURLE_OK) return;
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, store);
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
}

void setOptions(httpClientState& s) {
    CURL* e = s.easy.get();
    trustSharedStore(e);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    if (!s.options.userAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, s.options.userAgent.c_str());
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 9L);
    // Never follow a redirect away from TLS.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectLimit.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(s.options.timeout.count()));
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, idleConnectionSeconds);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.errorText);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &s);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, &s);
}

Status prepareRequest(httpClientState& s, const std::string& url,
                      const std::vector<httpHeader>& headers) {
    curl_slist* list = nullptr;
    for (const httpHeader& h : headers) {
        curl_slist* grown = curl_slist_append(list, (h.name + ": " + h.value).c_str());
        if (grown == nullptr) {
            curl_slist_free_all(list);
            return Error{curl_easy_strerror(CURLE_OUT_OF_MEMORY)};
        }
        list = grown;
    }
    s.headers.reset(list);
    CURL* e = s.easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    // A ranged answer must be the stored bytes themselves.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, hasHeader(headers, "Range") ? nullptr : "gzip");
    return {};
}

void resetRequest(httpClientState& s) {
    s.finalHeaders = s.finished = s.paused = s.blockHasLocation = false;
    s.result = CURLE_OK;
    s.blockStatus = 0;
    s.blockContentRange.clear();
    s.buffer.clear();
    s.readPos = 0;
    s.errorText[0] = '\0';
    s.lastByte = steady_clock::time_point{};
    s.freshSockets.clear();
    s.connectedAt.reset();
}

size_t takeBuffered(httpClientState& s, char* buf, size_t n) {
    size_t count = std::min(n, s.buffer.size() - s.readPos);
    std::memcpy(buf, s.buffer.data() + s.readPos, count);
    s.readPos += count;
    if (s.readPos == s.buffer.size()) {
        s.buffer.clear();
        s.readPos = 0;
    }
    return count;
}

std::string versionText(CURL* easy) {
    long version = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    switch (version) {
    case CURL_HTTP_VERSION_1_0: return "HTTP/1.0";
    case CURL_HTTP_VERSION_1_1: return "HTTP/1.1";
    case CURL_HTTP_VERSION_2_0: return "HTTP/2";
    case CURL_HTTP_VERSION_3: return "HTTP/3";
    default: return "";
    }
}

void resume(httpClientState& s) {
    if (!s.paused) return;
    s.paused = false;
    curl_easy_pause(s.easy.get(), CURLPAUSE_CONT);
}

}  // namespace

void httpClientCloser::operator()(httpClientState* c) const {
    detach(*c);
    // Closing the pooled connections calls onCloseSocket, which needs c whole.
    c->multi.reset();
    delete c;
}

void httpBodyCloser::operator()(httpBodyState* b) const {
    detach(*b->client);
    logRequest(b->client->record);
    delete b;
}

Result<httpClient> makeHttpClient(const httpOptions& options) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    httpClient client{std::unique_ptr<httpClientState, httpClientCloser>(new httpClientState)};
    httpClientState& s = *client.state;
    s.options = options;
    s.multi.reset(curl_multi_init());
    s.easy.reset(curl_easy_init());
    if (!s.multi || !s.easy) return Error{curl_easy_strerror(CURLE_FAILED_INIT)};
    setOptions(s);
    return client;
}

Result<httpResponse> httpGet(httpClient& client, const std::string& url,
                             const std::vector<httpHeader>& headers) {
    httpClientState& s = *client.state;
    detach(s);
    resetRequest(s);
    s.record = requestStarted(url, headers);
    if (Status st = prepareRequest(s, url, headers); !st) return st.error();
    CURLMcode mc = curl_multi_add_handle(s.multi.get(), s.easy.get());
    if (mc != CURLM_OK) return Error{curl_multi_strerror(mc)};
    s.attached = true;
    Status st = pump(s, [&] { return s.finalHeaders; });
    if (st && !s.finalHeaders && s.result != CURLE_OK) st = curlError(s, s.result);
    if (st && !s.finalHeaders) st = Error{curl_easy_strerror(CURLE_GOT_NOTHING)};
    if (!st) {
        detach(s);
        s.record.error = st.error().text;
        logRequest(s.record);
        return st.error();
    }
    httpResponse response;
    response.status = static_cast<int>(s.blockStatus);
    s.record.status = response.status;
    s.record.version = versionText(s.easy.get());
    response.contentRange = s.blockContentRange;
    response.body.reset(new httpBodyState{&s});
    return response;
}

Result<size_t> readBody(httpResponse& response, char* buf, size_t n) {
    httpClientState& s = *response.body->client;
    if (n == 0) return size_t{0};
    auto buffered = [&] { return s.readPos < s.buffer.size(); };
    if (!buffered() && !s.finished) {
        // Only an empty buffer takes more, so it stays near the read-ahead.
        resume(s);
        Status st = pump(s, buffered);
        if (!st) {
            s.record.error = st.error().text;
            return st.error();
        }
    }
    if (buffered()) {
        size_t got = takeBuffered(s, buf, n);
        s.record.bytes += got;
        return got;
    }
    if (s.result != CURLE_OK) {
        Error e = curlError(s, s.result);
        s.record.error = e.text;
        return e;
    }
    return size_t{0};
}
