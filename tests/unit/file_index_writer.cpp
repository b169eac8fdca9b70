/*
 * Builds the index text of a test archive from two sources: the entries give names and contents to
 * hash, and the finished archive bytes give the offsets. localOffsets reads the central directory,
 * entryLines turns each offset and the next higher one into a record length, and version 2 adds
 * chunk lines through a callback. Entry i is matched to the i-th central directory record by index
 * alone, so both must have the same order and count.
 */
#include "tests/unit/file_index_writer.h"

#include <algorithm>
#include <cstdint>

#include "tests/unit/download_fixture.h"

namespace {

// Reads little-endian from the highest byte down: bytes 34 12 give 0x1234. The cast keeps bytes
// above 0x7f from sign-extending into v. The caller must keep at + width within bytes.
uint64_t le(const std::string& bytes, size_t at, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The local headers' offsets, in the archive's order, found by walking the
// central directory, and where that directory starts.
std::vector<uint64_t> localOffsets(const std::string& pack, uint64_t& directory) {
    // The end record is 22 bytes long only without an archive comment, so pack must have none.
    const size_t end = pack.size() - 22;
    directory = le(pack, end + 16, 4);
    std::vector<uint64_t> offsets;
    for (size_t at = directory; at < end && le(pack, at, 4) == 0x02014b50;) {
        offsets.push_back(le(pack, at + 42, 4));
        // A central record is 46 fixed bytes followed by the name, the extra field and the
        // comment.
        at += 46 + le(pack, at + 28, 2) + le(pack, at + 30, 2) + le(pack, at + 32, 2);
    }
    return offsets;
}

std::string numbers(std::initializer_list<uint64_t> values) {
    std::string text;
    for (uint64_t v : values) {
        text += ' ';
        text += std::to_string(v);
    }
    return text;
}

// The entry lines of the pack, each given to more(i) for what follows it.
template <class More>
std::string entryLines(const std::vector<zipWriterEntry>& entries, const std::string& pack, More more) {
    uint64_t directory = 0;
    const std::vector<uint64_t> offsets = localOffsets(pack, directory);
    // Only the copy is sorted, as offsets must stay in entry order. With offsets 0 and 50 and the
    // directory at 120, the records are 50 and 70 bytes long.
    std::vector<uint64_t> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    std::string lines;
    for (size_t i = 0; i < entries.size(); ++i) {
        auto next = std::upper_bound(sorted.begin(), sorted.end(), offsets[i]);
        const uint64_t end = next == sorted.end() ? directory : *next;
        lines += digestOf(entries[i].content) + numbers({entries[i].content.size(), offsets[i], end - offsets[i]}) +
                 " " + entries[i].name + "\n" + more(entries[i], offsets[i]);
    }
    return lines;
}

// Where each chunk's stored bytes end, from the start of the entry's data;
// none when the entry's data cannot be cut there.
std::vector<uint64_t> storedEnds(const zipWriterEntry& e, const std::vector<uint64_t>& ends) {
    if (e.method == 0 && e.zeros == 0) return ends;
    // A deflated stream can be cut only where it was flushed, so other flush points give no chunk
    // lines.
    if (e.method != 8 || e.flushAt != ends) return {};
    flushedDeflate d = deflateFlushed(e.content, ends);
    d.flushedAt.back() = d.data.size();  // the last chunk holds the stream's end
    return d.flushedAt;
}

std::string chunkLines(const zipWriterEntry& e, const std::string& pack, uint64_t offset, const chunkSizes& sizes) {
    const std::vector<uint64_t> ends = chunkEnds(e.content, sizes);
    // Empty content has no ends and skips storedEnds, where back() needs an element.
    const std::vector<uint64_t> stored = ends.empty() ? ends : storedEnds(e, ends);
    // The local header has its own name and extra lengths after its 30 fixed bytes, and the extra
    // field may differ from the central one.
    const uint64_t data = offset + 30 + le(pack, offset + 26, 2) + le(pack, offset + 28, 2);
    std::string lines;
    for (size_t k = 0; k < stored.size(); ++k) {
        const uint64_t from = k == 0 ? 0 : ends[k - 1];
        const uint64_t storedFrom = k == 0 ? 0 : stored[k - 1];
        lines += "+ " + digestOf(e.content.substr(from, ends[k] - from)) +
                 numbers({ends[k] - from, data + storedFrom, stored[k] - storedFrom}) + "\n";
    }
    return lines;
}

}  // namespace

std::string fileIndexOf(const std::vector<zipWriterEntry>& entries, const std::string& pack) {
    return "tavrine-files 1\n" + entryLines(entries, pack, [](const zipWriterEntry&, uint64_t) { return ""; });
}

std::vector<uint64_t> chunkEnds(const std::string& content, const chunkSizes& sizes) {
    chunker c = newChunker(sizes);
    std::vector<uint64_t> ends;
    const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
    for (uint64_t at = 0; at < content.size();) {
        const cutStep step = nextCut(c, bytes + at, content.size() - at);
        at += step.taken;
        // The end of the content closes the last chunk even without a cut; one condition for both
        // keeps a cut exactly there from being listed twice.
        if (step.cut || at == content.size()) ends.push_back(at);
    }
    return ends;
}

std::string fileIndexV2Of(const std::vector<zipWriterEntry>& entries, const std::string& pack,
                          const chunkSizes& sizes, uint64_t threshold) {
    return "tavrine-files 2" + numbers({sizes.min, sizes.avg, sizes.max}) + "\n" +
           entryLines(entries, pack, [&](const zipWriterEntry& e, uint64_t offset) {
               return e.content.size() >= threshold ? chunkLines(e, pack, offset, sizes) : "";
           });
}
