// HTTPS client. Certificates are verified against the system's trust store
// (never switched off); at most 9 redirects are followed with the request's
// headers repeated; gzip is asked for except on ranged requests and undone
// before the caller reads; HTTP/2 where offered; HTTPS_PROXY/https_proxy and
// NO_PROXY/no_proxy honoured; connections reused across requests of a client;
// a connection within 30 s and a TLS handshake within 10 s.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

struct httpOptions {
    // Overall limit from the start of a request to the end of its body;
    // zero means none.
    std::chrono::milliseconds timeout{0};
    // A transfer that receives no byte for this long fails; zero means never.
    std::chrono::milliseconds stall{0};
    // The User-Agent header of every request; none when empty.
    std::string userAgent{};
    // The most of a body received ahead of its reader, where the platform
    // buffers it itself (POSIX); clients that many run at once keep it small.
    size_t readAhead = 1 << 20;
};

struct httpHeader {
    std::string name;
    std::string value;
};

struct httpClientState;  // platform-specific
struct httpClientCloser {
    void operator()(httpClientState* c) const;
};
struct httpClient {
    std::unique_ptr<httpClientState, httpClientCloser> state;
};

struct httpBodyState;  // platform-specific
struct httpBodyCloser {
    void operator()(httpBodyState* b) const;
};
// The answer to one request. The body borrows its client: read or drop it
// before the client's next request or the client's end.
struct httpResponse {
    int status = 0;
    // The final answer's Content-Range header; empty when it has none.
    std::string contentRange;
    std::unique_ptr<httpBodyState, httpBodyCloser> body;
};

Result<httpClient> makeHttpClient(const httpOptions& options);
// Sends a GET and waits for the status of the final answer (after redirects).
Result<httpResponse> httpGet(httpClient& client, const std::string& url,
                             const std::vector<httpHeader>& headers);
// Reads up to n bytes of the (decoded) body; 0 at its end.
Result<size_t> readBody(httpResponse& response, char* buf, size_t n);
