/*
 * Reads the local time, process id and Windows version through system calls and formats them as
 * text.
 */
#include "platform/win32.h"

#include <cstdio>

#include "platform/system_info.h"

namespace {

// RtlGetVersion tells the true version; GetVersionEx answers what the
// application manifest declares.
using rtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);

}  // namespace

std::string localTimestamp() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char text[96];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

unsigned long currentProcessId() { return GetCurrentProcessId(); }

std::string systemVersion() {
    // ntdll is already loaded in every Windows process, so this takes no reference that would need
    // releasing.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto get = ntdll ? reinterpret_cast<rtlGetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                     : nullptr;
    OSVERSIONINFOW v{};
    // The size must be set before the call, as it tells the function which structure it is given.
    v.dwOSVersionInfoSize = sizeof v;
    if (!get || get(&v) != 0) return "Windows";
    return "Windows " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." +
           std::to_string(v.dwBuildNumber);
}
