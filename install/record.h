// One record of the pack (local header, data, data descriptor) decoded as
// its bytes arrive from a ranged request: the header checked against its
// index line, the data inflated into a file, its size and SHA-256 checked.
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
    const indexLine* line = nullptr;
    file out;
    sha256 hash;
    recordPhase phase = recordPhase::header;
    std::string head;          // the local header as far as it has arrived
    uint64_t taken = 0;        // record bytes consumed
    uint64_t produced = 0;     // content bytes written
    uint16_t method = 0;
    bool descriptor = false;   // a data descriptor follows the data
    std::unique_ptr<recordInflater, recordInflaterCloser> inflater;
    bool mismatch = false;     // set when the record disagrees with its line
};

// A decoder writing the content into the file at path (made or truncated).
Result<recordDecoder> startRecord(const indexLine& line, const std::string& path);
// Takes bytes of the record, at most up to its end; gives how many it took.
// Fails on a write error, or on a record that disagrees with its line
// (mismatch set). scratch is the output buffer of inflation.
Result<size_t> feedRecord(recordDecoder& d, const char* data, size_t n, std::vector<char>& scratch);
// After the record's last byte: checks its size and digest and closes the file.
Status finishRecord(recordDecoder& d);
