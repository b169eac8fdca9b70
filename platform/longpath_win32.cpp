// The long-path form of file paths.
#include <string>
#include <string_view>

#include "platform/paths.h"
#include "platform/syserror.h"
#include "platform/utf16.h"
#include "platform/win32.h"

namespace {

bool hasDevicePrefix(std::string_view p) {
    return p.size() >= 4 && p[0] == '\\' && p[1] == '\\' && (p[2] == '?' || p[2] == '.') &&
           p[3] == '\\';
}

bool isFullPath(std::string_view clean) {
    bool drive = clean.size() >= 3 && clean[1] == ':' && clean[2] == '\\';
    return drive || clean.starts_with("\\\\");
}

Result<std::string> fullPathName(const std::string& path) {
    std::u16string wide = wstr(path);
    std::u16string buf(MAX_PATH, u'\0');
    for (;;) {
        DWORD n = GetFullPathNameW(wideChars(wide), static_cast<DWORD>(buf.size()),
                                   reinterpret_cast<wchar_t*>(buf.data()), nullptr);
        if (n == 0) return lastSystemError();
        if (n < buf.size()) return narrow(std::u16string_view(buf).substr(0, n));
        buf.resize(n);
    }
}

// Only the base of a relative path goes through GetFullPathNameW: given a
// whole path it would turn a final "CON" into "\\.\CON" and strip trailing
// dots and spaces from names.
Result<std::string> absolutePath(std::string_view path) {
    std::string clean = cleanWindowsPath(path);
    if (isFullPath(clean)) return clean;
    bool driveRelative = clean.size() >= 2 && clean[1] == ':';
    bool rooted = clean.starts_with('\\');
    std::string base = driveRelative ? clean.substr(0, 2) : rooted ? "\\" : ".";
    size_t skip = driveRelative ? 2 : rooted ? 1 : 0;
    Result<std::string> full = fullPathName(base);
    if (!full) return full.error();
    return joinWindowsPath(*full, std::string_view(clean).substr(skip));
}

}  // namespace

Result<std::u16string> widenPath(std::string_view path) {
    if (hasDevicePrefix(path)) return wstr(path);
    Result<std::string> full = absolutePath(path);
    if (!full) return full.error();
    if (full->starts_with("\\\\")) return wstr("\\\\?\\UNC\\" + full->substr(2));
    return wstr("\\\\?\\" + *full);
}
