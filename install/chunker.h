// Content-defined chunking of a file, as the file index's version 2 cuts
// big files: publisher and launcher must find exactly the same cut points.
#pragma once

#include <cstddef>
#include <cstdint>

// The chunk sizes an index names: 64 <= min < avg < max <= 64 MiB, avg a
// power of two. All zero in a version 1 index.
struct chunkSizes {
    uint64_t min = 0;
    uint64_t avg = 0;
    uint64_t max = 0;
};

// Whether sizes lie within those bounds.
bool validChunkSizes(const chunkSizes& sizes);

// gear[b]: the first 8 bytes of SHA-256 of the single byte b, little-endian.
extern const uint64_t gear[256];

// A cut in progress over one file, fed in pieces of any size.
struct chunker {
    chunkSizes sizes;
    uint64_t mask = 0;    // the top log2(avg) bits
    uint64_t hash = 0;    // rolled over the chunk's bytes taken after its first min - 64,
                          // which the window of no tested position reaches
    uint64_t length = 0;  // bytes of the current chunk taken so far
};

// sizes must be valid.
chunker newChunker(const chunkSizes& sizes);

// Takes bytes from data up to and including the next cut, at most n: gives
// how many it took and whether a chunk ended after the last of them. The end
// of the file also ends a chunk (when length > 0), which the caller tells.
struct cutStep {
    size_t taken = 0;
    bool cut = false;
};
cutStep nextCut(chunker& c, const unsigned char* data, size_t n);
