// Installed big files cut as the file index's version 2 cuts content, every
// chunk hashed, and the whole file hashed in the same read when asked: a
// patch reads each big file once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "install/chunker.h"
#include "install/file_index.h"
#include "platform/sha256.h"

// A chunk found in a cut file.
struct foundChunk {
    sha256Digest digest;
    uint64_t offset = 0;
};

// A file to cut, maybe hashed whole too. Given its entry's chunks, the
// whole hash goes on only as long as the file's chunks are those: the first
// that differs shows it is not the entry's content (the index cut that
// content as the file is cut), and hashing the rest would be lost work.
struct cutRequest {
    std::string path;
    bool whole = false;
    std::span<const chunkLine> entry;  // none: hashed whole to its end
};

struct fileCut {
    std::vector<foundChunk> found;      // the chunks asked for that the file holds, each once, where it first lies
    std::optional<sha256Digest> whole;  // the file's digest, when its chunks were all the entry's and it was read whole
};

// Cut files by path.
using fileCuts = std::unordered_map<std::string, fileCut>;

// Cuts each of the files once with sizes (valid), on a few threads, keeping
// the chunks of wanted it finds. What was found before a read failure holds.
// A file asked for with two entries' chunks is hashed whole to its end.
fileCuts cutFiles(const std::vector<cutRequest>& files, const chunkSizes& sizes, const digestSet& wanted);
