#include "tests/unit/chunk_pack.h"

#include <zlib.h>

#include <stdexcept>

#include "tests/unit/download_fixture.h"
#include "tests/unit/file_index_writer.h"

namespace {

uint64_t le16At(const std::string& bytes, uint64_t at) {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

// The third field of an index line: the record's offset.
uint64_t recordOffset(const std::string& line) {
    const size_t first = line.find(' ');
    const size_t second = line.find(' ', first + 1);
    return std::stoull(line.substr(second + 1));
}

// The chunk lines of one entry whose record starts at offset.
std::string chunkLines(const zipWriterEntry& e, const std::string& pack, uint64_t offset,
                       const std::vector<uint64_t>& chunks, const std::vector<uint64_t>& lengths) {
    uint64_t at = offset + 30 + le16At(pack, offset + 26) + le16At(pack, offset + 28);
    uint64_t start = 0;
    std::string out;
    for (size_t i = 0; i < chunks.size(); ++i) {
        out += "+ " + digestOf(e.content.substr(start, chunks[i])) + " " + std::to_string(chunks[i]) + " " +
               std::to_string(at) + " " + std::to_string(lengths[i]) + "\n";
        start += chunks[i];
        at += lengths[i];
    }
    return out;
}

}  // namespace

std::vector<uint64_t> chunkSizesOf(const std::string& content, const chunkSizes& sizes) {
    chunker c = newChunker(sizes);
    const auto* data = reinterpret_cast<const unsigned char*>(content.data());
    std::vector<uint64_t> out;
    uint64_t start = 0;
    for (uint64_t at = 0; at < content.size();) {
        cutStep step = nextCut(c, data + at, content.size() - at);
        at += step.taken;
        if (step.cut || at == content.size()) {
            out.push_back(at - start);
            start = at;
        }
    }
    return out;
}

std::string flushedDeflate(const std::string& content, const std::vector<uint64_t>& chunks,
                           std::vector<uint64_t>& lengths) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
    std::string out(deflateBound(&z, content.size()) + 16 * chunks.size() + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    lengths.clear();
    for (size_t i = 0; i < chunks.size(); ++i) {
        const uLong before = z.total_out;
        z.avail_in = static_cast<uInt>(chunks[i]);
        const bool last = i + 1 == chunks.size();
        const int rc = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
        if (rc != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) throw std::runtime_error("deflate");
        lengths.push_back(z.total_out - before);
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

chunkedPack chunkedPackOf(std::vector<zipWriterEntry> entries, const chunkSizes& sizes, uint64_t threshold) {
    std::vector<std::vector<uint64_t>> chunks(entries.size()), lengths(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        zipWriterEntry& e = entries[i];
        if (e.content.size() < threshold) continue;
        chunks[i] = chunkSizesOf(e.content, sizes);
        if (e.method == 8) e.data = flushedDeflate(e.content, chunks[i], lengths[i]);
        if (e.method == 0) lengths[i] = chunks[i];
    }
    chunkedPack pack{zipBytes(entries), ""};
    const std::string v1 = fileIndexOf(entries, pack.bytes);
    pack.index = "tavrine-files 2 " + std::to_string(sizes.min) + " " + std::to_string(sizes.avg) + " " +
                 std::to_string(sizes.max) + "\n";
    size_t at = v1.find('\n') + 1;
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t end = v1.find('\n', at) + 1;
        const std::string line = v1.substr(at, end - at);
        pack.index += line + chunkLines(entries[i], pack.bytes, recordOffset(line), chunks[i], lengths[i]);
        at = end;
    }
    return pack;
}
