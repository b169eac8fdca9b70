/*
 * Writes timestamped lines to one process-wide log file, whose handle and secrets sit behind a
 * mutex. openLog sets both; logLine builds its line before taking the mutex, then masks and
 * appends it under the lock. Lines logged before openLog or after closeLog are dropped.
 */
#include "platform/log.h"

#include <mutex>
#include <optional>

#include "platform/files.h"
#include "platform/system_info.h"

namespace {

struct logState {
    std::mutex m;
    std::optional<file> out;
    std::vector<std::string> secrets;
};

logState& state() {
    static logState s;
    return s;
}

void mask(std::string& line, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        // Resumes behind the three asterisks, so a secret that itself consists of asterisks cannot
        // match its own replacement forever.
        for (size_t at = line.find(secret); at != std::string::npos; at = line.find(secret, at + 3)) {
            line.replace(at, secret.size(), "***");
        }
    }
}

}  // namespace

void openLog(const std::string& path, std::vector<std::string> secrets) {
    Result<int64_t> size = fileSize(path);
    // Renaming comes before opening, so the append below starts a new file.
    if (size && *size > logRotationBytes) (void)renamePath(path, path + ".1");
    Result<file> out = openFile(path, openMode::append);
    logState& s = state();
    std::lock_guard lock(s.m);
    s.secrets = std::move(secrets);
    s.out.reset();
    if (out) s.out = std::move(*out);
}

void logLine(std::string_view text) {
    logState& s = state();
    std::string line = localTimestamp() + " [" + std::to_string(currentProcessId()) + "] ";
    line += text;
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';  // one event, one line
    }
    line += '\n';
    std::lock_guard lock(s.m);
    if (!s.out) return;
    mask(line, s.secrets);
    (void)appendWhole(*s.out, line.data(), line.size());
}

void closeLog() {
    logState& s = state();
    std::lock_guard lock(s.m);
    s.out.reset();
}
