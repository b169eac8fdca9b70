/*
 * Runs one GET to its end, gathering status, body and errors in one value, and makes repeatable
 * bodies for such requests.
 */
#include "tests/unit/http_testing.h"

#include <cstdint>

fetched fetch(httpClient& client, const std::string& url,
              const std::vector<httpHeader>& headers, size_t chunk) {
    fetched out;
    Result<httpResponse> response = httpGet(client, url, headers);
    if (!response) {
        out.requestError = response.error().text;
        return out;
    }
    out.status = response->status;
    std::string buf(chunk, '\0');
    for (;;) {
        Result<size_t> n = readBody(*response, buf.data(), buf.size());
        if (!n) {
            // The status and the bytes read before the error stay in the result.
            out.readError = n.error().text;
            return out;
        }
        if (*n == 0) return out;
        out.body.append(buf.data(), *n);
    }
}

std::string patternedBytes(size_t n) {
    std::string bytes(n, '\0');
    // The state must not be 0, which xorshift would never leave.
    uint32_t x = 2463534242u;  // xorshift: fixed, so failures repeat
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

std::string compressibleText(size_t n) {
    std::string text;
    for (size_t line = 0; text.size() < n; line++) {
        text += "line " + std::to_string(line) + " of a text that packs well\n";
    }
    // The last line usually overshoots, so it is cut to give exactly n bytes.
    text.resize(n);
    return text;
}
