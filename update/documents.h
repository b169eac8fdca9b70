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
    // The pack's file index, for patch updates; both empty when the server
    // publishes none. Only checkManifest's fields decide whether it is valid.
    std::string Files{};
    std::string FilesSHA256{};
};

// What binds a signed document: the name of the document it is
// ("version.json", "game/manifest.json") and the publishing's serial, which
// only grows from one publishing to the next.
struct documentStamp {
    std::string Document;
    int64_t Serial = 0;
    bool HasSerial = false;  // false when the key is absent or null
};

// Read the first JSON value of a document body (already cut at 65,536 bytes).
Result<versionInfo> readVersionInfo(std::string_view body);
Result<manifest> readManifest(std::string_view body);
// The stamp's keys, "document" (a string) and "serial" (an integer), by the
// same rules; only a launcher with a publisher key reads them, so a wrong
// type fails only there.
Result<documentStamp> readStamp(std::string_view body);
// "manifest: invalid" when Pack or Exe is empty, ".", ".." or holds a
// separator, or SHA256 is not 64 bytes long.
Status checkManifest(const manifest& m);
// True when the manifest names a file index that a patch may use: Files a
// plain name and FilesSHA256 64 hexadecimal digits.
bool hasFileIndex(const manifest& m);

// Whether two texts are equal without regard to ASCII letter case (keys, digests).
bool equalIgnoringCase(std::string_view a, std::string_view b);
