// Test packs whose big files are cut into chunks as a publisher cuts them:
// such an entry stored, or deflated with a full flush at every chunk end,
// and the version 2 index naming each chunk's stored bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/chunker.h"
#include "tests/unit/zip_writer.h"

// Small chunks, so that files of tens of KiB have many.
constexpr chunkSizes testChunkSizes{.min = 256, .avg = 1024, .max = 4096};

struct chunkedPack {
    std::string bytes;  // the pack
    std::string index;  // its version 2 index
};

// The pack of these entries, each file of at least threshold bytes cut into
// chunks of these sizes.
chunkedPack chunkedPackOf(std::vector<zipWriterEntry> entries, const chunkSizes& sizes, uint64_t threshold);
