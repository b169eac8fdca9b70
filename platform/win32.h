// Helpers shared by the Win32 implementations; only *_win32.cpp files
// include this.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/result.h"

// wchar_t is 16-bit on Windows: our UTF-16 text passes to Win32 as it is.
inline const wchar_t* wideChars(const std::u16string& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}
inline std::u16string_view wideView(const wchar_t* s, size_t n) {
    return {reinterpret_cast<const char16_t*>(s), n};
}

// The path in the long-path form that file calls take: made absolute
// (relative paths against the current directory), cleaned, and prefixed with
// "\\?\" ("\\?\UNC\server\share\..." for shares), so paths beyond 260
// characters work and "CON" below a directory is a plain file name. Paths
// already in a "\\?\" or "\\.\" form pass unchanged.
Result<std::u16string> widenPath(std::string_view path);

// A function of a system DLL looked up by name, or null. The DLLs asked for
// (kernel32, user32) are KnownDLLs, always loaded from the system folder.
FARPROC systemProc(const wchar_t* dll, const char* name);
template <class Fn>
Fn systemFunction(const wchar_t* dll, const char* name) {
    // Through void (*)(), from which any function pointer type converts quietly.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(systemProc(dll, name)));
}
