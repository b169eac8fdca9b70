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

// Removes what self-updates left beside the executable at own: the previous
// executable, and the private downloads of runs killed half way (only names
// of the form the self-update makes, never any other file). Failures are
// ignored.
void removeSelfUpdateLeftovers(const std::string& own);

// The inputs selfUpdate takes from the build and the process; tests give
// their own server, executable path and body limit.
struct selfUpdateSetup {
    std::string base;                                // the server's base URL
    std::function<Result<std::string>()> ownPath;    // asked once the gate passes
    std::vector<std::string> args;                   // handed to the new launcher
    int64_t maxBytes = 0;                            // the body is cut here
};
bool selfUpdateFrom(const versionInfo& info, const selfUpdateSetup& setup);
