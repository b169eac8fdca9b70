/*
 * Builds a zip pack, then its index from the same entries and the finished bytes.
 */
#include "tests/unit/chunk_pack.h"

#include "tests/unit/file_index_writer.h"

chunkedPack chunkedPackOf(std::vector<zipWriterEntry> entries, const chunkSizes& sizes, uint64_t threshold) {
    for (zipWriterEntry& e : entries) {
        // Flush points must be set before zipBytes writes the entries.
        if (e.method == 8 && e.content.size() >= threshold) e.flushAt = chunkEnds(e.content, sizes);
    }
    const std::string pack = zipBytes(entries);
    return {pack, fileIndexV2Of(entries, pack, sizes, threshold)};
}
