// The process's surroundings on POSIX.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/syserror.h"

std::optional<std::string> getEnv(std::string_view name) {
    // A string_view need not end in a NUL, which getenv requires, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

Result<std::string> ownPath() {
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return lastSystemError();
        // A link that fills the buffer may have been cut short.
        if (static_cast<size_t>(n) < buf.size()) return buf.substr(0, static_cast<size_t>(n));
        // readlink does not tell the length it needs, so the buffer doubles until the path leaves
        // at least one byte free.
        buf.resize(buf.size() * 2);
    }
}

std::vector<std::string> ownArguments() {
    Result<std::string> cmdline = readWholeFile("/proc/self/cmdline");
    std::vector<std::string> args;
    // An unreadable command line looks the same to the caller as one without arguments.
    if (!cmdline) return args;
    // Each argument ends with a NUL; the first is the program.
    size_t start = cmdline->find('\0');
    // With "app\0-x\0\0" start is 3 and the first round takes "-x"; the second, from 6, takes an
    // empty argument; then start is 7, the last byte, and the loop ends.
    while (start != std::string::npos && start + 1 < cmdline->size()) {
        size_t end = cmdline->find('\0', start + 1);
        if (end == std::string::npos) end = cmdline->size();
        args.push_back(cmdline->substr(start + 1, end - start - 1));
        start = end;
    }
    return args;
}

Result<std::string> tempFolder() {
    std::optional<std::string> dir = getEnv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string path = dir && !dir->empty() ? *dir : "/tmp";
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    return path;
}
