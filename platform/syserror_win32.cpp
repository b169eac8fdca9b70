/*
 * Turns Win32 error codes into one line of UTF-8 text, with the number itself as a fallback.
 */
#include <windows.h>

#include <string>

#include "platform/syserror.h"
#include "platform/utf16.h"

Error systemError(unsigned long code) {
    wchar_t buf[512];
    // Some messages hold placeholders such as %1; ignoring inserts keeps them as text, since no
    // arguments are passed.
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD n = FormatMessageW(flags, nullptr, code, 0, buf, 512, nullptr);
    // Messages end in a line break; the error is one line.
    while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ')) --n;
    if (n == 0) return Error{"Windows error " + std::to_string(code)};
    return Error{narrow(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n))};
}

Error lastSystemError() { return systemError(GetLastError()); }
