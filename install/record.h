// One piece of the pack decoded as its bytes arrive from a ranged request:
// a record (local header, data, data descriptor), its header checked against
// its index line, or the stored bytes of one chunk of a big file; the
// content written into a file, its size and SHA-256 checked.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "install/file_index.h"
#include "platform/files.h"
#include "platform/result.h"
#include "platform/sha256.h"

struct recordInflater;  // a raw deflate stream
struct recordInflaterCloser {
    void operator()(recordInflater* z) const;
};

enum class recordPhase { header, data, trailer };

struct recordDecoder {
    const indexLine* line = nullptr;  // the record's line; none for a chunk
    sha256Digest digest{};            // what the piece must give: its content's digest,
    uint64_t size = 0;                // its content's size,
    uint64_t length = 0;              // and the length of its bytes in the pack
    std::string path;                 // where the content goes
    file out;
    sha256 hash;
    recordPhase phase = recordPhase::header;
    std::string head;          // the local header as far as it has arrived
    uint64_t taken = 0;        // piece bytes consumed
    uint64_t produced = 0;     // content bytes written
    uint16_t method = 0;
    bool descriptor = false;   // a data descriptor follows the data
    std::unique_ptr<recordInflater, recordInflaterCloser> inflater;
    bool mismatch = false;     // set when the piece disagrees with its line
};

// A decoder writing the record's content into the file at path (made or truncated).
Result<recordDecoder> startRecord(const indexLine& line, const std::string& path);
// A decoder of one chunk's stored bytes: taken as they are when as long as
// its content, inflated on their own otherwise. A chunk of stored bytes as
// long as its content that are not it is inflated at its end, from path.
Result<recordDecoder> startChunk(const chunkLine& chunk, const std::string& path);
// Takes bytes of the piece, at most up to its end; gives how many it took.
// Fails on a write error, or on a piece that disagrees with its line
// (mismatch set). scratch is the output buffer of inflation.
Result<size_t> feedRecord(recordDecoder& d, const char* data, size_t n, std::vector<char>& scratch);
// After the piece's last byte: checks its size and digest and closes the file.
Status finishRecord(recordDecoder& d, std::vector<char>& scratch);
