/*
 * Reads the clock, process id and system name through POSIX calls and formats them as text.
 */
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "platform/system_info.h"

std::string localTimestamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[96];
    // tm_year counts from 1900 and tm_mon from 0; 123456789 nanoseconds become the milliseconds
    // 123.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000);
    return text;
}

unsigned long currentProcessId() { return static_cast<unsigned long>(::getpid()); }

std::string systemVersion() {
    utsname u{};
    if (::uname(&u) != 0) return "unknown";
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}
