// Path joining and cleaning. Pure functions on path text: the Windows form
// ("\", drive letters, UNC) and the POSIX form ("/") are both available on
// both builds so each can be tested anywhere; joinPath/cleanPath use the
// running platform's form.
#pragma once

#include <string>
#include <string_view>

// Cleans a Windows path: "/" becomes "\", doubled separators collapse, "."
// parts go, ".." removes the part before it (and is dropped at a root). The
// volume ("C:", "\\server\share") is kept. An empty result is ".".
std::string cleanWindowsPath(std::string_view path);
// Joins name to dir with one "\" and cleans the result; an empty side is
// left out rather than joined (so no root appears from an empty dir).
std::string joinWindowsPath(std::string_view dir, std::string_view name);
// The cleaned path without its last element; "C:\", "\\server\share\" and "\"
// stay themselves, a single relative element gives ".".
std::string parentWindowsPath(std::string_view path);

// The same rules for "/"-separated POSIX paths.
std::string cleanPosixPath(std::string_view path);
std::string joinPosixPath(std::string_view dir, std::string_view name);
std::string parentPosixPath(std::string_view path);

// The running platform's separator and forms.
extern const char pathSeparator;
// Whether names that differ only in letter case name one file (Windows).
extern const bool namesIgnoreCase;
std::string cleanPath(std::string_view path);
std::string joinPath(std::string_view dir, std::string_view name);
// The path without its last element; a root stays itself ("C:\", "/").
std::string parentPath(std::string_view path);
