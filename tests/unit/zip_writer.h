// A tiny ZIP writer for tests: well-formed archives, and archives damaged in
// the exact ways the reader must notice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct zipWriterEntry {
    std::string name{};
    std::string content{};
    uint16_t method = 8;  // 0 stored, 8 deflated; any other id stores the bytes as they are
    uint8_t hostSystem = 3;
    uint32_t externalAttributes = 0;
    uint16_t flags = 0;           // further general-purpose flags (1: encrypted)
    bool dataDescriptor = false;  // zeros in the local header, a descriptor after the data
    bool zip64 = false;           // saturated 32-bit fields, ZIP64 extra blocks in both headers
    uint64_t zeros = 0;           // deflated: this many zero bytes instead of content, made cheaply
    uint64_t gapAfter = 0;        // unreferenced bytes after the entry, left as a hole in the file
    std::optional<std::string> localName{};  // a local header name other than the central one
    std::optional<uint32_t> crc{};         // a recorded CRC-32 other than the content's
    std::optional<uint64_t> size{};        // a recorded length other than the content's
    std::optional<uint64_t> compressed{};  // a recorded compressed size other than the data's
    std::vector<uint64_t> flushAt{};       // deflated: content offsets after which the stream is fully flushed
};

// Raw deflate of data, fully flushed (Z_FULL_FLUSH) after each offset of
// flushAt, so that the bytes between two flushes inflate on their own: the
// stream, and its length after each flush.
struct flushedDeflate {
    std::string data;
    std::vector<uint64_t> flushedAt;
};
flushedDeflate deflateFlushed(const std::string& data, const std::vector<uint64_t>& flushAt);

// Pieces of an archive at their offsets; the gaps between them are zeros.
struct zipImage {
    std::vector<std::pair<uint64_t, std::string>> pieces;
    uint64_t size = 0;
};

// The archive; ZIP64 end records when asked, or when the count or an offset needs them.
zipImage zipArchiveImage(const std::vector<zipWriterEntry>& entries, bool zip64End = false);
// The whole archive as bytes, gaps filled.
std::string zipBytes(const std::vector<zipWriterEntry>& entries, bool zip64End = false);
// Writes the image with its gaps as holes where the file system allows.
void writeZipImage(const std::string& path, const zipImage& image);
