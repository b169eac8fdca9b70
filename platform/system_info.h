// What a log line and a support request need to know of the running system.
#pragma once

#include <string>

// The local time with milliseconds, "2026-12-16 15:24:45.123".
std::string localTimestamp();
// This process's id.
unsigned long currentProcessId();
// The system's name and version, e.g. "Windows 10.0.19045" or "Linux 6.1.0".
std::string systemVersion();
