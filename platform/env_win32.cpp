// The process's surroundings on Windows.
#include "platform/win32.h"

#include <shellapi.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/syserror.h"
#include "platform/utf16.h"

namespace {

struct localFreer {
    // CommandLineToArgvW puts the pointers and the strings in one block, so a single LocalFree
    // releases both.
    void operator()(wchar_t** p) const { LocalFree(p); }
};

std::string withoutTrailingBackslash(std::string path) {
    // "C:\" keeps its backslash, because "C:" alone means the current directory of that drive;
    // "C:\Temp\" becomes "C:\Temp".
    bool driveRoot = path.size() == 3 && path[1] == ':';
    if (path.ends_with('\\') && !driveRoot) path.pop_back();
    return path;
}

}  // namespace

std::optional<std::string> getEnv(std::string_view name) {
    std::u16string wideName = wstr(name);
    std::u16string buf(64, u'\0');
    for (;;) {
        // 0 means unset or empty; only the error code tells them apart.
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(wideChars(wideName),
                                          reinterpret_cast<wchar_t*>(buf.data()),
                                          static_cast<DWORD>(buf.size()));
        if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        // On success n leaves out the NUL and so is below the buffer size; otherwise it counts the
        // NUL. A value of 64 characters gives 65 at first, the buffer grows to 65, and the next
        // round gives 64 and returns.
        if (n < buf.size()) return narrow(std::u16string_view(buf).substr(0, n));
        buf.resize(n);  // too small: n is the size needed
    }
}

Result<std::string> ownPath() {
    std::u16string buf(MAX_PATH, u'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(buf.data()),
                                     static_cast<DWORD>(buf.size()));
        if (n == 0) return lastSystemError();
        // A name that fills the buffer may have been cut short.
        if (n < buf.size()) return narrow(std::u16string_view(buf).substr(0, n));
        // Unlike the environment call, this one reports only that the name was cut, not the size
        // it needs, so the buffer doubles.
        buf.resize(buf.size() * 2);
    }
}

std::vector<std::string> ownArguments() {
    int count = 0;
    // The strings live as long as argv does; narrow turns each into a string of its own before
    // argv is freed.
    std::unique_ptr<wchar_t*, localFreer> argv(CommandLineToArgvW(GetCommandLineW(), &count));
    std::vector<std::string> args;
    if (!argv) return args;
    // Element 0 is the program name, which is not part of the result.
    for (int i = 1; i < count; ++i) {
        args.push_back(narrow(reinterpret_cast<const char16_t*>(argv.get()[i])));
    }
    return args;
}

Result<std::string> tempFolder() {
    std::u16string buf(MAX_PATH + 1, u'\0');
    for (;;) {
        DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), reinterpret_cast<wchar_t*>(buf.data()));
        if (n == 0) return lastSystemError();
        if (n < buf.size()) return withoutTrailingBackslash(narrow(std::u16string_view(buf).substr(0, n)));
        // Here n includes the NUL, so the next call fits unless the folder's path has grown
        // meanwhile.
        buf.resize(n);
    }
}
