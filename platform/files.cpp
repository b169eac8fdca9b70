// The file operations that both platforms build from their primitives.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/file_attempts.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

// Built at its first use, so it is ready even for code that runs during static initialization.
fileFaultHook& faultHook() {
    static fileFaultHook hook;
    return hook;
}

// Scanners let go within a fraction of a second; two seconds in all bound
// the wait when something holds the file for good.
constexpr std::chrono::milliseconds patience{2000};
// The pauses run 10, 20, 40, 80, 160, 320, 500, 500 ms, together 1630 ms; the ninth is cut to the
// 370 ms left. That makes about ten attempts when the attempts themselves take no time.
constexpr std::chrono::milliseconds firstPause{10};
constexpr std::chrono::milliseconds longestPause{500};

// The log tells the first refusal and the outcome, not every attempt.
Status patiently(std::string_view what, std::string_view path, const std::function<fileAttempt()>& once) {
    // The limit counts from before the first attempt, so slow attempts use it up as well as
    // pauses.
    const auto end = monoNow() + patience;
    const std::string subject = std::string(what) + " " + std::string(path);
    fileAttempt tried = once();
    // Success at once, or a failure that waiting cannot cure, returns here with nothing logged.
    if (tried.status || !tried.busy) return tried.status;
    logLine(subject + ": held, " + tried.status.error().text + "; trying again");
    int attempts = 1;
    for (auto pause = firstPause; !tried.status && tried.busy && monoNow() < end;
         pause = std::min(pause * 2, longestPause)) {
        // Cut to the time left, so that the last pause does not run past the limit; one more
        // attempt still follows it.
        sleepFor(std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(end - monoNow())));
        tried = once();
        ++attempts;
    }
    logLine(subject + ": " + (tried.status ? std::string("done") : tried.status.error().text) + " after " +
            std::to_string(attempts) + " attempts");
    return tried.status;
}

}  // namespace

void setFileFaults(fileFaultHook hook) { faultHook() = std::move(hook); }

unsigned long injectedFault(fileOperation op, std::string_view path) {
    const fileFaultHook& hook = faultHook();
    // Calling an empty std::function throws, so a missing hook is answered here with 0, which lets
    // the real operation run.
    return hook ? hook(op, path) : 0;
}

Status renamePath(std::string_view from, std::string_view to) { return renameOnce(from, to).status; }

Status removeFile(std::string_view path) { return removeFileOnce(path).status; }

Status renamePathPatiently(std::string_view from, std::string_view to) {
    // The lambda may capture by reference because patiently makes its last call before it returns.
    // The log names only the old path.
    return patiently("rename", from, [&] { return renameOnce(from, to); });
}

Status removeFilePatiently(std::string_view path) {
    return patiently("delete", path, [&] { return removeFileOnce(path); });
}

Result<std::string> readWholeFile(std::string_view path) {
    Result<file> f = openFile(path, openMode::read);
    if (!f) return f.error();
    std::string content;
    char buf[64 * 1024];
    for (;;) {
        Result<size_t> n = readSome(*f, buf, sizeof buf);
        // What was read so far is dropped: the caller gets the whole content or an error.
        if (!n) return n.error();
        if (*n == 0) break;
        content.append(buf, *n);
    }
    return content;
}

Status writeWholeFile(std::string_view path, std::string_view data) {
    Result<file> f = openFile(path, openMode::truncate);
    if (!f) return f.error();
    Status written = writeAll(*f, data.data(), data.size());
    // Closed even after a failed write. The write's error comes first; when the write went well,
    // the close may still report a full disk.
    Status closed = closeFile(*f);
    return written ? closed : written;
}

Status makeDirs(std::string_view path) {
    // Climb to the nearest directory that exists, then create downwards.
    std::vector<std::string> missing;
    // For "a/b/c" where only "a" exists, missing becomes "a/b/c", "a/b"; the reverse walk below
    // then makes "a/b" before "a/b/c".
    for (std::string p = cleanPath(path); !isDirectory(p);) {
        missing.push_back(p);
        std::string up = parentPath(p);
        // Nothing lies above a path that is its own parent; without this the climb would never end
        // when such a path is not a directory.
        if (up == p) break;
        p = std::move(up);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // A plain file under one of these names makes this fail as well, and as it is no
        // directory, the error goes back.
        Status made = makeDir(*it);
        // Someone else may have made it meanwhile.
        if (!made && !isDirectory(*it)) return made;
    }
    return {};
}

Status copyFile(std::string_view from, std::string_view path, std::vector<char>& buffer) {
    // The source is opened first, so when it is missing the target is neither created nor
    // truncated.
    Result<file> in = openFile(from, openMode::read);
    if (!in) return in.error();
    Result<file> out = openFile(path, openMode::truncate);
    if (!out) return out.error();
    for (;;) {
        Result<size_t> got = readSome(*in, buffer.data(), buffer.size());
        if (!got) return got.error();
        // The only way to success, so a failure on closing reaches the caller. The early returns
        // leave a partly written target in place.
        if (*got == 0) return closeFile(*out);
        if (Status written = writeAll(*out, buffer.data(), *got); !written) return written;
    }
}
