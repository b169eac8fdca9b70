// Reads the input as a pack's file index. Beyond not crashing, leaking or
// hanging, the reader must keep its promises: a refusal is always the one
// text, and an index it reads is in the canonical form (written back line by
// line, it gives the input's bytes) with valid chunk sizes, every record inside the pack, long
// enough for its local header and name, sharing no byte with another, and
// every entry's chunks covering its content with stored bytes that follow
// one another inside its record's data. Read from a file in blocks, the
// input gives the same answer; read for its names, an index accepted gives
// every entry with its chunks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "install/file_index.h"
#include "tests/fuzz/memory_files.h"

namespace {

void require(bool promise) {
    if (!promise) abort();
}

constexpr uint64_t localHeaderSize = 30;

std::string numbers(std::initializer_list<uint64_t> values) {
    std::string text;
    for (uint64_t v : values) text += " " + std::to_string(v);
    return text;
}

std::string written(const fileIndex& index) {
    const chunkSizes& s = index.sizes;
    std::string text = s.avg == 0 ? "tavrine-files 1\n" : "tavrine-files 2" + numbers({s.min, s.avg, s.max}) + "\n";
    for (const indexLine& l : index.lines) {
        text += digestHex(l) + numbers({l.size, l.offset, l.length}) + " " + std::string(l.name) + "\n";
        for (const chunkLine& c : l.chunks) text += "+ " + digestHex(c) + numbers({c.size, c.offset, c.length}) + "\n";
    }
    return text;
}

bool lowerHex64(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

void checkChunks(const indexLine& l) {
    uint64_t covered = 0;
    uint64_t next = l.offset + localHeaderSize + l.name.size();
    for (const chunkLine& c : l.chunks) {
        require(lowerHex64(digestHex(c)) && c.size > 0 && c.length > 0);
        require(&c == &l.chunks.front() ? c.offset >= next : c.offset == next);
        require(c.offset + c.length <= l.offset + l.length);
        covered += c.size;
        next = c.offset + c.length;
    }
    require(l.chunks.empty() || covered == l.size);
}

void checkLine(const indexLine& l, uint64_t packSize) {
    require(lowerHex64(digestHex(l)));
    require(!l.name.empty() && l.name.find('\n') == std::string_view::npos);
    require(l.offset <= packSize && l.length <= packSize - l.offset);
    require(l.length >= localHeaderSize + l.name.size());
    if (isDirectoryLine(l)) require(l.size == 0 && l.chunks.empty());
    checkChunks(l);
}

void checkSizes(const chunkSizes& s) {
    if (s.avg == 0) return require(s.min == 0 && s.max == 0);
    require(64 <= s.min && s.min < s.avg && s.avg < s.max && s.max <= (64u << 20) && (s.avg & (s.avg - 1)) == 0);
}

// Every pair: the input is at most a few KiB.
void checkNoSharedBytes(const std::vector<indexLine>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        for (size_t j = i + 1; j < lines.size(); ++j) {
            const indexLine& a = lines[i];
            const indexLine& b = lines[j];
            require(a.offset + a.length <= b.offset || b.offset + b.length <= a.offset);
        }
    }
}

// Every entry with its chunks, as read for every name.
void checkNamed(const fileIndex& index, const namedEntries& named) {
    require(named.entries.size() == index.lines.size());
    for (size_t i = 0; i < index.lines.size(); ++i) {
        const indexLine& l = index.lines[i];
        const namedEntry& e = named.entries[i];
        require(e.name == l.name && e.sha256 == l.sha256 && e.size == l.size && e.chunks.size() == l.chunks.size());
        for (size_t k = 0; k < e.chunks.size(); ++k) require(e.chunks[k].sha256 == l.chunks[k].sha256);
    }
}

}  // namespace

// The first two bytes give the pack's size (up to 64 KiB), so that records
// beyond it are tried too; the rest is the index.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint64_t packSize = uint64_t{data[0]} << 8 | data[1];
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    Result<fileIndex> index = readFileIndex(text, packSize);
    setFuzzInput(text);  // what every file opened reads
    Result<fileIndex> fromFile = readFileIndexFile("index", packSize);
    Result<namedEntries> named = readNamedEntries("index", [](std::string_view) { return true; });
    require(fromFile.ok() == index.ok());
    if (!named) require(named.error().text == "file index: malformed");
    if (!index) {
        require(index.error().text == "file index: malformed" && fromFile.error().text == index.error().text);
        return 0;
    }
    checkSizes(index->sizes);
    for (const indexLine& l : index->lines) checkLine(l, packSize);
    checkNoSharedBytes(index->lines);
    require(written(*index) == text && written(*fromFile) == text);
    require(named.ok());
    checkNamed(*index, *named);
    return 0;
}
