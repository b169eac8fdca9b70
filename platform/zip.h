// A small ZIP archive reader: the central directory (with ZIP64) and
// streamed stored or deflated entries checked against their CRC-32 and
// length. Anything else (encryption, other methods, split archives, an
// inconsistent directory) is refused with an error starting "zip: ".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/result.h"

struct zipEntry {
    std::string name;  // as stored, "/" separated
    uint64_t compressedSize = 0;
    uint64_t size = 0;  // uncompressed
    uint32_t crc32 = 0;
    uint16_t method = 0;  // 0 stored, 8 deflated
    uint16_t flags = 0;   // general purpose bit flag
    uint64_t localOffset = 0;
    uint8_t hostSystem = 0;  // upper byte of version made by
    uint32_t externalAttributes = 0;
    bool isDirectory = false;
};

struct zipInflater;  // a decompression stream and its input buffer
struct zipInflaterCloser {
    void operator()(zipInflater* z) const;
};

// What reading entries' content takes: a handle of the archive, read only
// at given offsets, and a decompression stream lent to the entry being read
// and given back when its reader ends, so that each entry does not allocate
// and fault in fresh buffers. One per thread that reads content.
struct zipSource {
    file f;
    uint64_t dataEnd = 0;  // where entry data must end: the central directory
    std::unique_ptr<zipInflater, zipInflaterCloser> spare;
};

struct zipArchive {
    zipSource source;
    std::vector<zipEntry> entries;  // in central-directory order
};

// Opens the archive and reads its whole central directory.
Result<zipArchive> openZip(std::string_view path);

// True when the entry counts as a directory: a name ending in "/", the DOS
// directory attribute on DOS/NTFS/VFAT hosts, or a directory file type on
// Unix/macOS hosts.
bool isDirectoryEntry(std::string_view name, uint8_t hostSystem, uint32_t externalAttributes);

struct zipEntryState;  // decompression state
struct zipEntryCloser {
    void operator()(zipEntryState* s) const;
};
// The content of one entry, being read. It refers to the archive (or the
// source it reads through), which must outlive it and stay where it is (not
// be moved) meanwhile.
struct zipEntryReader {
    std::unique_ptr<zipEntryState, zipEntryCloser> state;
};

// Checks the entry's local header and prepares to read its content. Fails
// for encrypted entries and methods other than stored and deflated.
Result<zipEntryReader> openEntry(zipArchive& archive, size_t index);
// The same through a source of its own (another thread's), for an entry
// of the archive, which must outlive the reader.
Result<zipEntryReader> openEntry(zipSource& source, const zipEntry& entry);
// Another source of the same archive, for another thread.
Result<zipSource> openSource(std::string_view path, const zipArchive& archive);
// Reads up to n bytes of content. At the end, checks the CRC-32 and the
// length against the directory's: 0 when they match, an error otherwise.
Result<size_t> readEntry(zipEntryReader& reader, char* buf, size_t n);
