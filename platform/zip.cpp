// The central directory: found from the end record (and its ZIP64 form),
// read sequentially through one large buffer, every number checked against
// the archive's size before it is used.
#include "platform/zip.h"

#include <algorithm>
#include <cstring>

#include "platform/zip_format.h"

using namespace zipformat;

namespace {

// Far beyond any pack; bounds the memory a hostile directory can claim.
constexpr uint64_t maxEntries = uint64_t{1} << 22;

struct directoryPlace {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t count = 0;
    uint64_t end = 0;  // where the directory must end: the record after it
};

Error damagedDirectory() {
    return zipError("damaged central directory");
}

// Offset of the end record in tail (the archive's last bytes): the last
// signature whose comment fits in what follows it.
Result<size_t> findEndRecord(const std::string& tail) {
    const auto* p = reinterpret_cast<const unsigned char*>(tail.data());
    for (size_t i = tail.size() >= endSize ? tail.size() - endSize + 1 : 0; i-- > 0;) {
        if (le32(p + i) == endSignature && i + endSize + le16(p + i + 20) <= tail.size()) return i;
    }
    return zipError("not a ZIP archive");
}

// Fills place from the ZIP64 end record when its locator stands just
// before the end record.
Status readZip64End(file& f, uint64_t endOffset, directoryPlace& place) {
    if (endOffset < zip64LocatorSize) return {};
    const uint64_t locator = endOffset - zip64LocatorSize;
    unsigned char loc[zip64LocatorSize];
    if (Status s = readExact(f, locator, reinterpret_cast<char*>(loc), sizeof loc); !s) return s;
    if (le32(loc) != zip64LocatorSignature) return {};
    const uint64_t record = le64(loc + 8);
    if (le32(loc + 4) != 0 || le32(loc + 16) > 1) return zipError("split archives are not supported");
    if (record > locator || locator - record < zip64EndSize) return damagedDirectory();
    unsigned char end[zip64EndSize];
    if (Status s = readExact(f, record, reinterpret_cast<char*>(end), sizeof end); !s) return s;
    if (le32(end) != zip64EndSignature) return damagedDirectory();
    if (le32(end + 16) != 0 || le32(end + 20) != 0 || le64(end + 24) != le64(end + 32)) {
        return zipError("split archives are not supported");
    }
    place = {le64(end + 48), le64(end + 40), le64(end + 32), record};
    return {};
}

Result<directoryPlace> locateDirectory(file& f, uint64_t fileSize) {
    std::string tail(static_cast<size_t>(std::min<uint64_t>(fileSize, endSize + 0xFFFF)), '\0');
    if (Status s = readExact(f, fileSize - tail.size(), tail.data(), tail.size()); !s) return s.error();
    Result<size_t> at = findEndRecord(tail);
    if (!at) return at.error();
    const auto* end = reinterpret_cast<const unsigned char*>(tail.data()) + *at;
    const uint64_t endOffset = fileSize - tail.size() + *at;
    if (le16(end + 4) != 0 || le16(end + 6) != 0 || le16(end + 8) != le16(end + 10)) {
        return zipError("split archives are not supported");
    }
    directoryPlace place{le32(end + 16), le32(end + 12), le16(end + 10), endOffset};
    if (Status s = readZip64End(f, endOffset, place); !s) return s.error();
    if (place.size > place.end || place.offset > place.end - place.size) return damagedDirectory();
    if (place.count > place.size / centralSize) return damagedDirectory();
    if (place.count > maxEntries) return zipError("too many entries");
    return place;
}

// Sequential reads of the directory through one large buffer.
struct directoryReader {
    file& f;
    uint64_t next;  // file offset of the first byte not yet buffered
    uint64_t end;
    std::vector<char> buf;
    size_t pos = 0;
    size_t len = 0;
};

// Makes n bytes available at buf[pos]; n never exceeds the buffer (a
// central record is at most 46 + 3 * 65535 bytes).
Status need(directoryReader& r, size_t n) {
    if (r.len - r.pos >= n) return {};
    if (n - (r.len - r.pos) > r.end - r.next) return damagedDirectory();
    std::memmove(r.buf.data(), r.buf.data() + r.pos, r.len - r.pos);
    r.len -= r.pos;
    r.pos = 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(r.buf.size() - r.len, r.end - r.next));
    if (Status s = readExact(r.f, r.next, r.buf.data() + r.len, want); !s) return s;
    r.next += want;
    r.len += want;
    return {};
}

// The fixed fields of a central record at p, with its variable parts.
Status parseCentral(const unsigned char* p, zipEntry& e) {
    const size_t nameLen = le16(p + 28);
    const size_t extraLen = le16(p + 30);
    e.hostSystem = p[5];
    e.flags = le16(p + 8);
    e.method = le16(p + 10);
    e.crc32 = le32(p + 16);
    e.compressedSize = le32(p + 20);
    e.size = le32(p + 24);
    e.externalAttributes = le32(p + 38);
    e.localOffset = le32(p + 42);
    e.name.assign(reinterpret_cast<const char*>(p + centralSize), nameLen);
    if (le16(p + 34) != 0) return zipError("split archives are not supported");
    uint64_t* const wide[] = {&e.size, &e.compressedSize, &e.localOffset};
    Status s = applyZip64({p + centralSize + nameLen, extraLen}, wide);
    e.isDirectory = isDirectoryEntry(e.name, e.hostSystem, e.externalAttributes);
    return s;
}

Result<zipEntry> readCentral(directoryReader& r, uint64_t dataEnd) {
    if (Status s = need(r, centralSize); !s) return s.error();
    const auto* p = reinterpret_cast<const unsigned char*>(r.buf.data() + r.pos);
    if (le32(p) != centralSignature) return damagedDirectory();
    const size_t total = centralSize + le16(p + 28) + le16(p + 30) + le16(p + 32);
    if (Status s = need(r, total); !s) return s.error();
    p = reinterpret_cast<const unsigned char*>(r.buf.data() + r.pos);
    zipEntry e;
    if (Status s = parseCentral(p, e); !s) return s.error();
    r.pos += total;
    // The local header and the data must lie before the directory.
    if (e.localOffset > dataEnd || dataEnd - e.localOffset < localSize ||
        e.compressedSize > dataEnd - e.localOffset - localSize) {
        return damagedDirectory();
    }
    return e;
}

}  // namespace

bool isDirectoryEntry(std::string_view name, uint8_t hostSystem, uint32_t externalAttributes) {
    if (name.ends_with('/')) return true;
    switch (hostSystem) {
    case 0:   // MS-DOS / FAT
    case 11:  // NTFS
    case 14:  // VFAT
        return (externalAttributes & 0x10) != 0;
    case 3:   // Unix
    case 19:  // macOS
        return ((externalAttributes >> 16) & 0xF000) == 0x4000;
    default:
        return false;
    }
}

Result<zipArchive> openZip(std::string_view path) {
    Result<int64_t> size = fileSize(path);
    if (!size) return size.error();
    Result<file> f = openFile(path, openMode::read);
    if (!f) return f.error();
    Result<directoryPlace> place = locateDirectory(*f, static_cast<uint64_t>(*size));
    if (!place) return place.error();
    zipArchive archive{{std::move(*f), place->offset, {}}, {}};
    directoryReader reader{archive.source.f, place->offset, place->offset + place->size,
                           std::vector<char>(static_cast<size_t>(std::min<uint64_t>(bufferSize, place->size)))};
    archive.entries.reserve(static_cast<size_t>(std::min<uint64_t>(place->count, 65536)));
    for (uint64_t i = 0; i < place->count; ++i) {
        Result<zipEntry> e = readCentral(reader, archive.source.dataEnd);
        if (!e) return e.error();
        archive.entries.push_back(std::move(*e));
    }
    return archive;
}

Result<zipSource> openSource(std::string_view path, const zipArchive& archive) {
    Result<file> f = openFile(path, openMode::read);
    if (!f) return f.error();
    return zipSource{std::move(*f), archive.source.dataEnd, {}};
}
