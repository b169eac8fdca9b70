// Replacement of the launcher's own executable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "update/documents.h"

// True when a new launcher now stands at the own path and has been started:
// the caller must end at once. False when no update was due or it failed.
bool selfUpdate(const versionInfo& info);

// The inputs selfUpdate takes from the build and the process; tests give
// their own server, executable path and body limit.
struct selfUpdateSetup {
    std::string base;                                // the server's base URL
    std::function<Result<std::string>()> ownPath;    // asked once the gate passes
    std::vector<std::string> args;                   // handed to the new launcher
    int64_t maxBytes = 0;                            // the body is cut here
};
bool selfUpdateFrom(const versionInfo& info, const selfUpdateSetup& setup);
