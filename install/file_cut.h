// Installed big files cut as the file index's version 2 cuts content, every
// chunk hashed, and the whole file hashed in the same read when asked: a
// patch reads each big file once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "install/chunker.h"
#include "platform/sha256.h"

using digestSet = std::unordered_set<sha256Digest, digestHash>;

// A chunk found in a cut file.
struct foundChunk {
    sha256Digest digest;
    uint64_t offset = 0;
};

struct fileCut {
    std::vector<foundChunk> found;      // the chunks asked for that the file holds, each once, where it first lies
    std::optional<sha256Digest> whole;  // the file's digest when asked for and the file read to its end
};

// Cut files by path.
using fileCuts = std::unordered_map<std::string, fileCut>;

// Cuts each of the files once with sizes (valid), on a few threads, keeping
// the chunks of wanted it finds. What was found before a read failure holds.
fileCuts cutFiles(const std::vector<std::string>& paths, const chunkSizes& sizes, const digestSet& wanted,
                  bool whole);
