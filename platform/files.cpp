// The file operations that both platforms build from their primitives.
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"

Result<std::string> readWholeFile(std::string_view path) {
    Result<file> f = openFile(path, openMode::read);
    if (!f) return f.error();
    std::string content;
    char buf[64 * 1024];
    for (;;) {
        Result<size_t> n = readSome(*f, buf, sizeof buf);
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
    Status closed = closeFile(*f);
    return written ? closed : written;
}

Status makeDirs(std::string_view path) {
    // Climb to the nearest directory that exists, then create downwards.
    std::vector<std::string> missing;
    for (std::string p = cleanPath(path); !isDirectory(p);) {
        missing.push_back(p);
        std::string up = parentPath(p);
        if (up == p) break;
        p = std::move(up);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        Status made = makeDir(*it);
        // Someone else may have made it meanwhile.
        if (!made && !isDirectory(*it)) return made;
    }
    return {};
}
