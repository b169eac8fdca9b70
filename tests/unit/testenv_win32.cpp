/*
 * Implements the test surroundings with Windows calls, converting UTF-8 names and paths to UTF-16
 * on the way in and the current directory back on the way out.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/utf16.h"
#include "platform/win32.h"
#include "testenv.h"

const char pathListSeparator = ';';
const unsigned long heldFileError = ERROR_ACCESS_DENIED;
const unsigned long missingFileError = ERROR_FILE_NOT_FOUND;
const bool waitsForHeldFiles = true;

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
    std::u16string wvalue = value ? wstr(*value) : u"";
    // A null value pointer removes the variable, so a missing value must not be passed as an empty
    // string.
    SetEnvironmentVariableW(wideChars(wstr(name)), value ? wideChars(wvalue) : nullptr);
}

// Windows has no execute permission bit to set.
void makeExecutable(const std::string&) {}

bool underWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and Windows' own does not.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::string currentDirectory() {
    wchar_t buf[32768];
    DWORD n = GetCurrentDirectoryW(32768, buf);
    EXPECT_GT(n, 0u);
    return narrow(wideView(buf, n));
}

void changeDirectory(const std::string& dir) { EXPECT_TRUE(SetCurrentDirectoryW(wideChars(wstr(dir)))) << dir; }

inheritableFile::inheritableFile(const std::string& path) {
    // TRUE is the inherit flag: without it a started process could not receive the handle.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileW(wideChars(wstr(path)), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);
    // When the open fails, number_ keeps its initial -1 and the destructor closes nothing.
    if (h != INVALID_HANDLE_VALUE) number_ = static_cast<long long>(reinterpret_cast<intptr_t>(h));
}

inheritableFile::~inheritableFile() {
    if (number_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(number_)));
}
