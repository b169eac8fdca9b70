/*
 * Downloads the index text through one HTTP client and one buffer shared by all attempts. A failed
 * request or read is tried again after a pause, while a finished answer ends the loop whether or
 * not its digest matches. The result is therefore the text, an empty optional or an error.
 */
#include "install/index_fetch.h"

#include <vector>

#include "cmd/tavrine-desktop/settings.h"
#include "install/file_index.h"
#include "platform/clock.h"
#include "platform/http.h"
#include "platform/sha256.h"

namespace {

constexpr size_t bufferSize = 256 * 1024;
constexpr int maxAttempts = 4;

// The index body when the server gives it (200) within the limit;
// nothing when the patch should give way to the pack.
Result<std::optional<std::string>> indexAttempt(httpClient& client, const std::string& url,
                                                std::vector<char>& buffer) {
    Result<httpResponse> response = httpGet(client, url, {{"X-Tavrine-App", appKey}});
    if (!response) return response.error();
    if (response->status != 200) return std::optional<std::string>();
    std::string body;
    for (;;) {
        Result<size_t> got = readBody(*response, buffer.data(), buffer.size());
        // What was read so far is dropped with body, so the next attempt starts from the first
        // byte again.
        if (!got) return got.error();
        if (*got == 0) return std::optional<std::string>(std::move(body));
        // Checked before the append, so body never grows past fileIndexLimit; exactly 64 MiB still
        // passes.
        if (body.size() + *got > fileIndexLimit) return std::optional<std::string>();
        body.append(buffer.data(), *got);
    }
}

}  // namespace

Result<std::optional<std::string>> fetchIndex(const std::string& base, const manifest& m,
                                              const downloadTuning& tuning) {
    Result<httpClient> client = makeHttpClient({.timeout = {}, .stall = tuning.stall, .userAgent = userAgent()});
    if (!client) return client.error();
    std::vector<char> buffer(bufferSize);
    for (int i = 0; i < maxAttempts; ++i) {
        Result<std::optional<std::string>> body = indexAttempt(*client, base + "game/" + m.Files, buffer);
        if (!body) {
            sleepFor(tuning.pause);
            continue;
        }
        if (!*body) return body;
        Result<std::string> digest = textDigest(**body);
        if (!digest) return digest.error();
        // Letter case is ignored, so the manifest may write its hex digits either way.
        if (!equalIgnoringCase(*digest, m.FilesSHA256)) return std::optional<std::string>();
        return body;
    }
    return Error{"download failed"};
}

