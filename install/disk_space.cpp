#include "install/disk_space.h"

#include <limits>

#include "platform/files.h"
#include "platform/log.h"
#include "platform/zip.h"

namespace {

constexpr uint64_t megabyte = uint64_t{1} << 20;

// A directory holding entries of absurd sizes must not wrap round to a
// small total.
uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The need rounds up and the free space down, so that the message never
// shows a need the free space seems to cover.
std::string shortfallText(uint64_t needed, uint64_t free) {
    uint64_t neededMb = needed / megabyte + (needed % megabyte != 0 ? 1 : 0);
    return "not enough disk space: " + std::to_string(neededMb) + " MB needed, " +
           std::to_string(free / megabyte) + " MB free";
}

}  // namespace

Status checkDiskSpace(const std::string& dir, uint64_t needed) {
    Result<uint64_t> free = freeDiskSpace(dir);
    logLine("disk space: " + std::to_string(needed) + " bytes needed, " +
            (free ? std::to_string(*free) + " bytes free" : "free space unknown, " + free.error().text));
    if (!free || *free >= needed) return {};
    return Error{shortfallText(needed, *free)};
}

uint64_t missingPackBytes(const manifest& m, const std::string& part) {
    if (m.Size <= 0) return 0;
    Result<int64_t> length = fileSize(part);
    int64_t resumed = length && *length <= m.Size ? *length : 0;
    return static_cast<uint64_t>(m.Size - resumed);
}

uint64_t unpackedBytes(const zipArchive& archive) {
    uint64_t total = 0;
    for (const zipEntry& entry : archive.entries) {
        if (!entry.isDirectory) total = saturatingAdd(total, entry.size);
    }
    return total;
}
