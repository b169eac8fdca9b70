/*
 * Downloads the index into a partial file, hashing it as it is written, and renames it into place
 * once the digest matches. An attempt ends in one of three ways: an error, which the loop answers
 * with a pause and another try; false, which ends the fetch at once, since the server did answer;
 * or true, which leads to the rename.
 */
#include "install/index_fetch.h"

#include <vector>

#include "cmd/tavrine-desktop/settings.h"
#include "install/file_index.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/sha256.h"

namespace {

constexpr size_t bufferSize = 256 * 1024;
constexpr int maxAttempts = 4;

// Writes the index body into part when the server gives it (200) within the
// limit: true when its digest is the manifest's.
Result<bool> indexAttempt(httpClient& client, const std::string& url, const manifest& m, const std::string& part,
                          std::vector<char>& buffer) {
    Result<httpResponse> response = httpGet(client, url, {{"X-Tavrine-App", appKey}});
    if (!response) return response.error();
    if (response->status != 200) return false;
    Result<file> out = openFile(part, openMode::truncate);
    if (!out) return out.error();
    Result<sha256> hash = newSha256();
    if (!hash) return hash.error();
    for (size_t total = 0;;) {
        Result<size_t> got = readBody(*response, buffer.data(), buffer.size());
        if (!got) return got.error();
        if (*got == 0) break;
        total += *got;
        // Checked before the block is hashed or written, so the partial file does not grow past
        // fileIndexLimit, whatever length the server sends.
        if (total > fileIndexLimit) return false;
        sha256Update(*hash, buffer.data(), *got);
        if (Status written = writeAll(*out, buffer.data(), *got); !written) return written.error();
    }
    // Closed before the digest is compared, so that a failure which shows only on closing counts
    // as a failed attempt and is retried.
    if (Status closed = closeFile(*out); !closed) return closed.error();
    return equalIgnoringCase(digestText(sha256Final(*hash)), m.FilesSHA256);
}

}  // namespace

Result<bool> fetchIndex(const std::string& base, const manifest& m, const downloadTuning& tuning,
                        const std::string& path) {
    Result<httpClient> client = makeHttpClient({.timeout = {}, .stall = tuning.stall, .userAgent = userAgent()});
    if (!client) return client.error();
    // An index from an earlier run goes first, so that false or an error does not leave it to be
    // taken for this one.
    removeFilePatiently(path);
    const std::string part = path + ".part";
    std::vector<char> buffer(bufferSize);
    for (int i = 0; i < maxAttempts; ++i) {
        Result<bool> trusted = indexAttempt(*client, base + "game/" + m.Files, m, part, buffer);
        if (!trusted) {
            sleepFor(tuning.pause);
            continue;
        }
        if (!*trusted) {
            removeFilePatiently(part);
            return false;
        }
        if (Status moved = renamePathPatiently(part, path); !moved) return moved.error();
        return true;
    }
    removeFilePatiently(part);
    return Error{"download failed"};
}
