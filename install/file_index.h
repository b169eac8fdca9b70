// The pack's file index, published beside the pack: one line per entry of
// the pack's central directory, in its order, telling where the entry's
// record lies in the pack and what its content hashes to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

struct indexLine {
    std::string sha256;   // of the uncompressed content, 64 lower-case hex digits
    uint64_t size = 0;    // uncompressed
    uint64_t offset = 0;  // of the local header in the pack
    uint64_t length = 0;  // from the local header to the end of the data (descriptor included)
    std::string name;     // as the pack stores it; a directory's ends in "/"
};

// A directory entry: its name ends in "/".
bool isDirectoryLine(const indexLine& l);

// The most of an index the launcher reads.
constexpr size_t fileIndexLimit = 64u << 20;

// Reads "tavrine-files 1\n" and the lines after it. Any departure from the
// format (a missing field, a sign, a leading zero, upper-case hex, a last
// line without "\n", a record outside a pack of packSize bytes, a directory
// with content) makes the whole index malformed: "file index: malformed".
Result<std::vector<indexLine>> readFileIndex(std::string_view text, uint64_t packSize);
