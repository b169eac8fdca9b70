#include "install/download.h"

#include <optional>
#include <vector>

#include "cmd/tavrine-desktop/appdir.h"
#include "cmd/tavrine-desktop/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/sha256.h"

namespace {

constexpr size_t bufferSize = 262144;
constexpr int maxAttempts = 4;
constexpr auto reportInterval = std::chrono::milliseconds(250);

// What one call shares across its attempts: one client and one buffer.
struct job {
    const manifest& m;
    const std::string& dest;
    std::string url;
    std::string part;
    progress& p;
    const downloadTuning& tuning;
    httpClient client;
    std::vector<char> buffer;
};

// Where a transfer leads when it does not end the download.
enum class afterTransfer { check, nextAttempt };

std::vector<httpHeader> requestHeaders(int64_t offset) {
    std::vector<httpHeader> headers{{"X-Tavrine-App", appKey}};
    if (offset > 0) headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-"});
    return headers;
}

// Copies the body into the partial file until the body ends or a read fails.
// A failed write ends the download: the disk will not take the pack, and
// another attempt would only fetch it again into nothing.
Status copyBody(job& j, httpResponse& response, file& out, int64_t count) {
    auto reference = monoNow();
    for (;;) {
        auto got = readBody(response, j.buffer.data(), j.buffer.size());
        if (!got || *got == 0) return {};
        if (Status written = writeAll(out, j.buffer.data(), *got); !written) return written;
        count += static_cast<int64_t>(*got);
        if (monoNow() - reference > reportInterval && j.m.Size > 0) {
            reference = monoNow();
            downloadReport r = reportFor(count, j.m.Size, french());
            set(j.p, r.percent, r.text);
        }
    }
}

// One request and its body into the partial file. An error ends the download.
Result<afterTransfer> transfer(job& j, int64_t offset) {
    auto response = httpGet(j.client, j.url, requestHeaders(offset));
    if (!response) {
        sleepFor(j.tuning.pause);
        return afterTransfer::nextAttempt;
    }
    int status = response->status;
    if (status != 200 && status != 206) return Error{"download: server answered " + std::to_string(status)};
    auto out = openFile(j.part, status == 200 ? openMode::truncate : openMode::append);
    if (!out) return out.error();
    if (Status copied = copyBody(j, *response, *out, status == 200 ? 0 : offset); !copied) return copied.error();
    if (Status closed = closeFile(*out); !closed) return closed.error();
    return afterTransfer::check;
}

// Ends the download when the digest matches; otherwise drops a partial file
// that resuming cannot mend and leads on to the next attempt.
std::optional<Status> check(job& j) {
    auto digest = fileDigest(j.part, j.buffer);
    if (!digest) return std::nullopt;
    if (digestText(*digest) == j.m.SHA256) return renamePathPatiently(j.part, j.dest);
    auto size = fileSize(j.part);
    if (size && *size >= j.m.Size) (void)removeFile(j.part);
    return std::nullopt;
}

std::optional<Status> attempt(job& j) {
    auto length = fileSize(j.part);
    int64_t offset = length ? *length : 0;
    if (offset > j.m.Size) {
        (void)removeFile(j.part);
        offset = 0;
    }
    if (offset < j.m.Size || j.m.Size == 0) {
        auto sent = transfer(j, offset);
        if (!sent) return Status(sent.error());
        if (*sent == afterTransfer::nextAttempt) return std::nullopt;
    }
    return check(j);
}

}  // namespace

downloadReport reportFor(int64_t bytes, int64_t size, bool french) {
    std::string label = french ? "Telechargement du jeu" : "Downloading the game";
    return {bytes * 100 / size,
            label + " " + std::to_string(bytes >> 20) + " / " + std::to_string(size >> 20) + " MB"};
}

Status downloadFrom(const std::string& base, const manifest& m, const std::string& dest, progress& p,
                    const downloadTuning& tuning) {
    auto client = makeHttpClient({.timeout = {}, .stall = tuning.stall, .userAgent = userAgent()});
    if (!client) return client.error();
    job j{m, dest, base + "game/" + m.Pack, dest + ".part", p, tuning, std::move(*client),
          std::vector<char>(bufferSize)};
    for (int i = 0; i < maxAttempts; ++i) {
        if (auto end = attempt(j)) return *end;
    }
    return Error{"download failed"};
}

Status download(const manifest& m, const std::string& dest, progress& p) {
    return downloadFrom(serverBase, m, dest, p, downloadTuning{});
}
