#include "tests/unit/file_index_writer.h"

#include <algorithm>
#include <cstdint>

#include "tests/unit/download_fixture.h"

namespace {

uint64_t le(const std::string& bytes, size_t at, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The local headers' offsets, in the archive's order, found by walking the
// central directory, and where that directory starts.
std::vector<uint64_t> localOffsets(const std::string& pack, uint64_t& directory) {
    const size_t end = pack.size() - 22;
    directory = le(pack, end + 16, 4);
    std::vector<uint64_t> offsets;
    for (size_t at = directory; at < end && le(pack, at, 4) == 0x02014b50;) {
        offsets.push_back(le(pack, at + 42, 4));
        at += 46 + le(pack, at + 28, 2) + le(pack, at + 30, 2) + le(pack, at + 32, 2);
    }
    return offsets;
}

}  // namespace

std::string fileIndexOf(const std::vector<zipWriterEntry>& entries, const std::string& pack) {
    uint64_t directory = 0;
    const std::vector<uint64_t> offsets = localOffsets(pack, directory);
    std::vector<uint64_t> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    std::string index = "tavrine-files 1\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        auto next = std::upper_bound(sorted.begin(), sorted.end(), offsets[i]);
        const uint64_t end = next == sorted.end() ? directory : *next;
        index += digestOf(entries[i].content) + " " + std::to_string(entries[i].content.size()) + " " +
                 std::to_string(offsets[i]) + " " + std::to_string(end - offsets[i]) + " " + entries[i].name + "\n";
    }
    return index;
}
