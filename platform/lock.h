// An exclusive lock between processes, held through an open lock file. The
// system releases it when the holder ends, a crash included, so a killed
// launcher never leaves the next one waiting.
#pragma once

#include <memory>
#include <string_view>

#include "platform/result.h"

struct lockState;  // platform-specific
struct lockCloser {
    void operator()(lockState* l) const;
};
struct processLock {
    std::unique_ptr<lockState, lockCloser> state;
};

// Blocks until this process holds the lock on path, creating the file when
// it is missing. Released when the processLock goes out of scope.
Result<processLock> acquireLock(std::string_view path);
