// The two documents of the update server and their reading rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

struct versionInfo {
    std::string Version;
    std::string SHA256;
    int64_t Size = 0;
};

struct manifest {
    std::string Version;
    std::string Pack;
    std::string SHA256;
    int64_t Size = 0;
    std::string Exe;
};

// Read the first JSON value of a document body (already cut at 65,536 bytes).
Result<versionInfo> readVersionInfo(std::string_view body);
Result<manifest> readManifest(std::string_view body);
// "manifest: invalid" when Pack or Exe is empty, ".", ".." or holds a
// separator, or SHA256 is not 64 bytes long.
Status checkManifest(const manifest& m);
