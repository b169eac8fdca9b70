// Windows builds use the Windows form.
#include "platform/paths.h"

const bool namesIgnoreCase = true;
const char pathSeparator = '\\';

std::string cleanPath(std::string_view path) { return cleanWindowsPath(path); }
// The join is cleaned as a whole: "C:\game" and "a/b" give "C:\game\a\b", "C:\game" and "..\x"
// give "C:\x".
std::string joinPath(std::string_view dir, std::string_view name) {
    return joinWindowsPath(dir, name);
}
std::string parentPath(std::string_view path) { return parentWindowsPath(path); }
