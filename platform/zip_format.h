// Record layouts and helpers shared by the ZIP directory and entry readers.
// Internal to platform/zip*.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/result.h"

namespace zipformat {

constexpr size_t bufferSize = 256 * 1024;  // large reads keep extraction fast

constexpr uint32_t localSignature = 0x04034b50;
constexpr uint32_t centralSignature = 0x02014b50;
constexpr uint32_t endSignature = 0x06054b50;
constexpr uint32_t zip64EndSignature = 0x06064b50;
constexpr uint32_t zip64LocatorSignature = 0x07064b50;

constexpr size_t localSize = 30;
constexpr size_t centralSize = 46;
constexpr size_t endSize = 22;
constexpr size_t zip64EndSize = 56;
constexpr size_t zip64LocatorSize = 20;

constexpr uint16_t flagEncrypted = 0x0001;
constexpr uint16_t flagDataDescriptor = 0x0008;
constexpr uint16_t zip64ExtraId = 0x0001;
constexpr uint32_t saturated32 = 0xFFFFFFFF;

inline uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(le16(p)) | static_cast<uint32_t>(le16(p + 2)) << 16;
}
inline uint64_t le64(const unsigned char* p) {
    return static_cast<uint64_t>(le32(p)) | static_cast<uint64_t>(le32(p + 4)) << 32;
}

inline Error zipError(std::string_view what) {
    return Error{"zip: " + std::string(what)};
}

// "zip: <what> in <name>", the name kept to one short line.
inline Error entryError(std::string_view what, std::string_view name) {
    constexpr size_t maxShown = 120;
    std::string shown;
    for (char c : name.substr(0, maxShown)) {
        shown += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
    if (name.size() > maxShown) shown += "...";
    return zipError(std::string(what) + " in " + shown);
}

// Reads exactly n bytes at offset; a short read means the archive is cut.
inline Status readExact(file& f, uint64_t offset, char* buf, size_t n) {
    while (n > 0) {
        Result<size_t> got = readAt(f, offset, buf, n);
        if (!got) return got.error();
        if (*got == 0) return zipError("unexpected end of archive");
        offset += *got;
        buf += *got;
        n -= *got;
    }
    return {};
}

// Replaces the saturated (0xFFFFFFFF) values, in their order, by the 64-bit
// ones of the extra field's ZIP64 block. A block too short for them fails.
inline Status applyZip64(std::span<const unsigned char> extra, std::span<uint64_t* const> values) {
    while (extra.size() >= 4) {
        const uint16_t id = le16(extra.data());
        const size_t size = le16(extra.data() + 2);
        if (size > extra.size() - 4) break;  // padding some writers leave
        std::span<const unsigned char> data = extra.subspan(4, size);
        extra = extra.subspan(4 + size);
        if (id != zip64ExtraId) continue;
        for (uint64_t* value : values) {
            if (*value != saturated32) continue;
            if (data.size() < 8) return zipError("damaged ZIP64 extra field");
            *value = le64(data.data());
            data = data.subspan(8);
        }
        return {};
    }
    return {};
}

}  // namespace zipformat
