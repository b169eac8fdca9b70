// POSIX builds use the "/" form.
#include "platform/paths.h"

// The header's extern declaration gives this const external linkage; without that include other
// files could not link to it.
const bool namesIgnoreCase = false;
const char pathSeparator = '/';

std::string cleanPath(std::string_view path) { return cleanPosixPath(path); }
std::string joinPath(std::string_view dir, std::string_view name) {
    return joinPosixPath(dir, name);
}
std::string parentPath(std::string_view path) { return parentPosixPath(path); }
