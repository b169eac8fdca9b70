// Build settings, fixed when the launcher is built.
#pragma once

extern const char* const serverBase;       // "https://.../", ends in "/"
extern const char* const appKey;           // 24 ASCII letters and digits
extern const char* const launcherVersion;  // "1.0.3"
extern const char* const updateKey;        // base64 of the publisher's P-256 key, or ""

#include <string>

// The user agent of every request, "Tavrine/<launcher version>".
std::string userAgent();
