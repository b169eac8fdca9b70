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
// Joins name to dir with one "\" and cleans the result.
std::string joinWindowsPath(std::string_view dir, std::string_view name);

// The same rules for "/"-separated POSIX paths.
std::string cleanPosixPath(std::string_view path);
std::string joinPosixPath(std::string_view dir, std::string_view name);

// The running platform's separator and forms.
extern const char pathSeparator;
std::string cleanPath(std::string_view path);
std::string joinPath(std::string_view dir, std::string_view name);
// The path without its last element; a root stays itself ("C:\", "/").
std::string parentPath(std::string_view path);
