// Replaces the launcher's own executable with the one the server offers and
// hands over to it. Every failure is silent and leaves the launcher in place.
#include "update/self_update.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <random>
#include <string_view>

#include "cmd/tavrine-desktop/settings.h"
#include "platform/env.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/sha256.h"

namespace {

constexpr int64_t maxLauncherBytes = 209715200;  // 200 MiB
constexpr std::chrono::seconds updateTimeout{300};
constexpr size_t copyBlock = 64 * 1024;

// Byte for byte: an older version on the server is an update too.
bool updateDue(const versionInfo& info) {
    return !info.Version.empty() && info.Version != launcherVersion && info.SHA256.size() == 64;
}

constexpr std::string_view privateMark = ".new.";
constexpr size_t privateSuffixLength = 16;

// Two launchers started together must not share one download file: one
// could move into place the file the other is still writing, or delete it.
std::string privateDownloadPath(const std::string& own) {
    std::random_device random;
    char suffix[privateSuffixLength + 1];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    return own + std::string(privateMark) + suffix;
}

// A path privateDownloadPath makes for the executable at own, and nothing
// else: the own path, the mark, then 16 lower-case hex digits.
bool isPrivateDownloadPath(std::string_view path, std::string_view own) {
    if (!path.starts_with(own)) return false;
    std::string_view name = path.substr(own.size());
    if (!name.starts_with(privateMark)) return false;
    name.remove_prefix(privateMark.size());
    return name.size() == privateSuffixLength &&
           std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); });
}

// Deletes its file on every way out; a failed deletion is ignored.
struct removeOnExit {
    std::string path;
    ~removeOnExit() { removeFile(path); }
};

// Streams at most maxBytes of the body to the file, each block to the file
// first and then to the digest; what lies beyond the limit is not read.
Status copyBody(httpResponse& response, file& out, sha256& digest, int64_t maxBytes) {
    std::vector<char> buf(copyBlock);
    for (int64_t total = 0; total < maxBytes;) {
        size_t want = static_cast<size_t>(std::min<int64_t>(copyBlock, maxBytes - total));
        Result<size_t> got = readBody(response, buf.data(), want);
        if (!got) return got.error();
        if (*got == 0) break;
        Status written = writeAll(out, buf.data(), *got);
        if (!written) return written;
        sha256Update(digest, buf.data(), *got);
        total += static_cast<int64_t>(*got);
    }
    return {};
}

// Fetches the executable into path; gives the digest text of what was written.
Result<std::string> download(const std::string& url, const std::string& path, int64_t maxBytes) {
    Result<httpClient> client = makeHttpClient({.timeout = updateTimeout, .userAgent = userAgent()});
    if (!client) return client.error();
    Result<httpResponse> response = httpGet(*client, url, {});
    if (!response) return response.error();
    if (response->status != 200) return Error{"server answered " + std::to_string(response->status)};
    // Held while written: a launcher started meanwhile sweeps leftovers and
    // must leave this one.
    Result<file> out = openFile(path, openMode::truncateHeld);
    if (!out) return out.error();
    Result<sha256> digest = newSha256();
    if (!digest) return digest.error();
    Status copied = copyBody(*response, *out, *digest, maxBytes);
    // The digest covers the bytes written, not what reached the disk: a
    // failed close (a delayed write) must fail the download too.
    Status closed = closeFile(*out);
    if (!copied) return copied.error();
    if (!closed) return closed.error();
    return digestText(sha256Final(*digest));
}

// Moves the verified download to the own path and starts it; a failed step
// puts the previous executable back. That rename replaces what stands at the
// own path, so nothing is deleted there first: a launcher running beside this
// one may have put its own back meanwhile, and should the rename fail, a
// whole file is better than none.
bool swapAndStart(const std::string& own, const std::string& fresh, const std::vector<std::string>& args) {
    std::string previous = own + ".old";
    removeFilePatiently(previous);
    if (!renamePathPatiently(own, previous)) return false;
    // An empty working directory keeps this process's own.
    processOptions launcher{.program = own, .args = args, .workDir = "", .noWindow = true, .hideWindow = true};
    bool swapped = renamePathPatiently(fresh, own).ok();
    // Logged before the start, so the new launcher's lines come after it.
    if (swapped) logLine("self-update: swapped, starting the new launcher");
    if (!swapped || !startProcess(launcher)) {
        logLine("self-update: the new launcher did not take over, this one is put back");
        renamePathPatiently(previous, own);
        return false;
    }
    return true;
}

}  // namespace

bool selfUpdateFrom(const versionInfo& info, const selfUpdateSetup& setup) {
    if (!updateDue(info)) {
        logLine("self-update: none, the server offers " + info.Version);
        return false;
    }
    logLine("self-update: from " + std::string(launcherVersion) + " to " + info.Version);
    Result<std::string> own = setup.ownPath();
    if (!own) return false;
    removeOnExit leftover{*own + ".new"};  // left by a run that stopped half way
    removeOnExit fresh{privateDownloadPath(*own)};
    Result<std::string> digest = download(setup.base + "Tavrine.exe", fresh.path, setup.maxBytes);
    if (!digest || *digest != info.SHA256 || !markExecutable(fresh.path)) {
        logLine("self-update: given up, " + (digest ? "digest mismatch or no execute permission" : digest.error().text));
        return false;
    }
    return swapAndStart(*own, fresh.path, setup.args);
}

void removeSelfUpdateLeftovers(const std::string& own) {
    removeFilePatiently(own + ".old");
    // The listed names are joined to the folder in clean form: own must be too.
    const std::string cleanOwn = cleanPath(own);
    const std::string folder = parentPath(cleanOwn);
    Result<std::vector<std::string>> names = listDirectory(folder);
    if (!names) return;
    for (const std::string& name : *names) {
        const std::string path = joinPath(folder, name);
        // A download that a running launcher is writing stays.
        if (isPrivateDownloadPath(path, cleanOwn)) removeFileUnlessHeld(path);
    }
}

bool selfUpdate(const versionInfo& info) {
    return selfUpdateFrom(info, {.base = serverBase, .ownPath = ownPath, .args = ownArguments(),
                                 .maxBytes = maxLauncherBytes});
}
