// The pack's file index, published beside the pack: one line per entry of
// the pack's central directory, in its order, telling where the entry's
// record lies in the pack and what its content hashes to.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "install/chunker.h"
#include "platform/result.h"
#include "platform/sha256.h"

// A piece of a big file's content (version 2): its stored bytes lie in the
// pack at [offset, offset + length), raw deflate of the chunk on its own, or
// the chunk as is when length == size.
struct chunkLine {
    sha256Digest sha256{};  // of the chunk's content
    uint64_t size = 0;    // of the content
    uint64_t offset = 0;  // of its stored bytes in the pack
    uint64_t length = 0;  // of its stored bytes
};

// An entry. Its name and chunks are held by the fileIndex it came from.
struct indexLine {
    sha256Digest sha256{};  // of the uncompressed content
    uint64_t size = 0;      // uncompressed
    uint64_t offset = 0;    // of the local header in the pack
    uint64_t length = 0;    // from the local header to the end of the data (descriptor included)
    std::string_view name;  // as the pack stores it; a directory's ends in "/"
    std::span<const chunkLine> chunks;  // none: the entry is fetched as one record
};

// A whole index: version 1 has no chunk sizes (all zero) and no chunks.
// It moves, never copies (names cannot): the lines view its names and chunks.
struct fileIndex {
    chunkSizes sizes;
    std::vector<indexLine> lines;
    std::unique_ptr<char[]> names;
    std::vector<chunkLine> chunks;
};

// The digest as the index writes it: 64 lower-case hex digits.
std::string digestHex(const indexLine& l);
std::string digestHex(const chunkLine& c);

// A directory entry: its name ends in "/".
bool isDirectoryLine(const indexLine& l);

// The most of an index the launcher reads.
constexpr size_t fileIndexLimit = 64u << 20;

// Reads "tavrine-files 1\n" or "tavrine-files 2 <min> <avg> <max>\n" and the
// lines after it. Any departure from the format (a missing field, a sign, a
// leading zero, upper-case hex, a last line without "\n", a record or chunk
// outside a pack of packSize bytes, records that overlap, a directory with
// content, chunks that do not cover their entry or leave its data, a chunk
// with no content or no stored bytes, chunk lines in version 1) makes the
// whole index malformed: "file index: malformed".
Result<fileIndex> readFileIndex(std::string_view text, uint64_t packSize);
// The same, of the file at path, read in blocks: an index of half a million
// entries is held in little more than its lines, its text never whole.
Result<fileIndex> readFileIndexFile(const std::string& path, uint64_t packSize);

// An entry of an index read for its name alone, with its chunks.
struct namedEntry {
    std::string name;
    sha256Digest sha256{};
    uint64_t size = 0;
    std::vector<chunkLine> chunks;
};
struct namedEntries {
    chunkSizes sizes;
    std::vector<namedEntry> entries;  // in the index's order
};

// Reads the index in the file at path in blocks, keeping only the entries
// whose names wanted takes: a few lines of an index of any size. A line
// out of the format: "file index: malformed"; records are not checked
// against any pack.
Result<namedEntries> readNamedEntries(const std::string& path, const std::function<bool(std::string_view)>& wanted);
