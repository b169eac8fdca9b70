// The file index of a test pack, as a publisher's tool would write it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/chunker.h"
#include "tests/unit/zip_writer.h"

// The index text of the archive zipBytes(entries) gave as pack: each record
// runs from its local header to the next one's (or the central directory).
std::string fileIndexOf(const std::vector<zipWriterEntry>& entries, const std::string& pack);

// The end offsets of content's chunks as the chunker cuts it.
std::vector<uint64_t> chunkEnds(const std::string& content, const chunkSizes& sizes);

// The same as a version 2 index with these chunk sizes: an entry of at least
// threshold bytes (and not empty) gets chunk lines when it is stored, or
// deflated with flushAt = chunkEnds(content, sizes); any other stays a whole
// record, as another archiver's deflated entry does.
std::string fileIndexV2Of(const std::vector<zipWriterEntry>& entries, const std::string& pack,
                          const chunkSizes& sizes, uint64_t threshold = 1);
