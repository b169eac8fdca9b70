#include "install/file_index.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <numeric>
#include <optional>
#include <utility>

#include "platform/files.h"

namespace {

constexpr std::string_view headerV1 = "tavrine-files 1";
constexpr std::string_view headerV2 = "tavrine-files 2 ";
constexpr std::string_view chunkMark = "+ ";
// The digest of empty content: what a directory line carries.
constexpr std::string_view emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// The fixed part of a local header; a record is at least that and its name.
constexpr uint64_t localHeaderSize = 30;
// What is read of an index at once.
constexpr size_t blockSize = 64 << 10;

// Up to room bytes of an index's text from offset; 0 past its end.
using textAt = std::function<Result<size_t>(uint64_t offset, char* into, size_t room)>;

textAt textOf(file& f) {
    return [&f](uint64_t offset, char* into, size_t room) { return readAt(f, offset, into, room); };
}

Error malformed() {
    return Error{"file index: malformed"};
}

// The next field up to a space, taken off the front of the line.
std::string_view takeField(std::string_view& line) {
    size_t space = line.find(' ');
    if (space == std::string_view::npos) return {};
    std::string_view field = line.substr(0, space);
    line.remove_prefix(space + 1);
    return field;
}

std::optional<uint64_t> decimal(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// The chunk sizes the first line gives (all zero for version 1).
std::optional<chunkSizes> readHeader(std::string_view line) {
    if (line == headerV1) return chunkSizes{};
    if (!line.starts_with(headerV2)) return std::nullopt;
    line.remove_prefix(headerV2.size());
    std::optional<uint64_t> min = decimal(takeField(line));
    std::optional<uint64_t> avg = decimal(takeField(line));
    std::optional<uint64_t> max = decimal(line);
    if (!min || !avg || !max || !validChunkSizes({*min, *avg, *max})) return std::nullopt;
    return chunkSizes{*min, *avg, *max};
}

bool takeHeader(std::string_view line, chunkSizes& into) {
    std::optional<chunkSizes> sizes = readHeader(line);
    if (sizes) into = *sizes;
    return sizes.has_value();
}

// An entry line; its name views the text until the index holds it.
std::optional<indexLine> readLine(std::string_view line, uint64_t packSize) {
    const std::string_view hex = takeField(line);
    std::optional<sha256Digest> digest = digestFromText(hex);
    std::optional<uint64_t> size = decimal(takeField(line));
    std::optional<uint64_t> offset = decimal(takeField(line));
    std::optional<uint64_t> length = decimal(takeField(line));
    if (!digest || !size || !offset || !length || line.empty()) return std::nullopt;
    if (*offset > packSize || *length > packSize - *offset || *length < localHeaderSize + line.size())
        return std::nullopt;
    indexLine l{*digest, *size, *offset, *length, line, {}};
    if (isDirectoryLine(l) && (l.size != 0 || hex != emptyDigest)) return std::nullopt;
    return l;
}

std::optional<chunkLine> readChunk(std::string_view line) {
    line.remove_prefix(chunkMark.size());
    std::optional<sha256Digest> digest = digestFromText(takeField(line));
    std::optional<uint64_t> size = decimal(takeField(line));
    std::optional<uint64_t> offset = decimal(takeField(line));
    std::optional<uint64_t> length = decimal(line);
    if (!digest || !size || !offset || !length) return std::nullopt;
    return chunkLine{*digest, *size, *offset, *length};
}

// The next chunk of entry l goes on with its content and its stored bytes
// where the last one ended (the first from the start of the record's data)
// and ends inside the record. A directory has size 0: no chunk fits it.
bool chunkFits(const indexLine& l, const chunkLine& c, uint64_t& covered, uint64_t& next) {
    const uint64_t recordEnd = l.offset + l.length;
    if (c.size == 0 || c.size > l.size - covered || c.length == 0) return false;
    if (c.offset != next || c.offset > recordEnd || c.length > recordEnd - c.offset) return false;
    covered += c.size;
    next = c.offset + c.length;
    return true;
}

// Whether l's record starts inside before's: found at once as the lines are
// read, where the records listed out of order wait for the sort.
bool startsInside(const indexLine& l, const indexLine& before) {
    return before.offset <= l.offset && l.offset - before.offset < before.length;
}

// Whether each record, taken in the order at(0), at(1)... gives, ends
// before the next one begins.
template <class At>
bool eachEndsBeforeNext(size_t n, At at) {
    for (size_t k = 1; k < n; ++k) {
        const indexLine& before = at(k - 1);
        if (before.offset + before.length > at(k).offset) return false;
    }
    return true;
}

// Whether two records share a byte (each holds at least a local header).
// Packs list their records in order, which needs no sort.
bool recordsOverlap(const std::vector<indexLine>& lines) {
    if (eachEndsBeforeNext(lines.size(), [&](size_t k) -> const indexLine& { return lines[k]; })) return false;
    // An index of 64 MiB holds far fewer than 2^32 lines.
    std::vector<uint32_t> order(lines.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return lines[a].offset < lines[b].offset; });
    return !eachEndsBeforeNext(order.size(), [&](size_t k) -> const indexLine& { return lines[order[k]]; });
}

// Gives each line of the text that read gives, without its "\n", to each,
// until each returns false. The text is read in blocks: a line longer
// than a block grows it. false: each stopped it, or the last line has no
// "\n".
Result<bool> forEachLine(const textAt& read, const std::function<bool(std::string_view)>& each) {
    std::vector<char> block(blockSize);
    size_t start = 0;    // of the line being read
    size_t searched = 0;  // the bytes from start known to hold no line end
    size_t end = 0;      // of what the block holds
    for (uint64_t offset = 0;;) {
        const char* from = block.data() + start;
        if (const void* nl = std::memchr(from + searched, '\n', end - start - searched)) {
            const size_t length = static_cast<const char*>(nl) - from;
            if (!each({from, length})) return false;
            start += length + 1;
            searched = 0;
            continue;
        }
        searched = end - start;
        std::memmove(block.data(), from, searched);
        end = searched;
        start = 0;
        if (end == block.size()) block.resize(block.size() * 2);
        Result<size_t> got = read(offset, block.data() + end, block.size() - end);
        if (!got) return got.error();
        if (*got == 0) return end == 0;
        offset += *got;
        end += *got;
    }
}

// What the lines after the header need, counted before they are read so
// that each is held where it stays.
struct lineCounts {
    size_t entries = 0;
    size_t chunks = 0;
    size_t nameBytes = 0;
};

void count(lineCounts& counts, std::string_view line) {
    if (line.starts_with(chunkMark)) {
        ++counts.chunks;
        return;
    }
    ++counts.entries;
    for (int field = 0; field < 4 && !line.empty(); ++field) takeField(line);
    counts.nameBytes += line.size();
}

// The index as its lines arrive: an entry line, then its chunk lines.
struct reading {
    fileIndex& index;
    uint64_t packSize;
    char* name;             // where the next name goes
    const char* namesEnd;
    uint64_t covered = 0;   // of the last entry's content, by its chunks so far
    uint64_t next = 0;      // where its next chunk's stored bytes start
};

// Whether the last entry's chunks, if it has any, cover its content.
bool lastEntryWhole(const reading& r) {
    const std::vector<indexLine>& lines = r.index.lines;
    return lines.empty() || lines.back().chunks.empty() || r.covered == lines.back().size;
}

bool takeEntry(reading& r, std::string_view text) {
    std::vector<indexLine>& lines = r.index.lines;
    std::optional<indexLine> l = readLine(text, r.packSize);
    if (!l || !lastEntryWhole(r) || (!lines.empty() && startsInside(*l, lines.back()))) return false;
    // Counted before: more means the text changed since.
    if (lines.size() == lines.capacity() || l->name.size() > static_cast<size_t>(r.namesEnd - r.name)) return false;
    l->name = {r.name, static_cast<size_t>(std::copy(l->name.begin(), l->name.end(), r.name) - r.name)};
    r.name += l->name.size();
    l->chunks = {r.index.chunks.data() + r.index.chunks.size(), 0};
    r.covered = 0;
    r.next = l->offset + localHeaderSize + l->name.size();
    lines.push_back(*l);
    return true;
}

bool takeChunk(reading& r, std::string_view text) {
    std::vector<chunkLine>& chunks = r.index.chunks;
    if (r.index.lines.empty() || r.index.sizes.avg == 0 || chunks.size() == chunks.capacity()) return false;
    indexLine& l = r.index.lines.back();
    std::optional<chunkLine> c = readChunk(text);
    // The first chunk may start after the data's start (an extra field).
    if (c && l.chunks.empty()) r.next = std::max(r.next, c->offset);
    if (!c || !chunkFits(l, *c, r.covered, r.next)) return false;
    chunks.push_back(*c);
    l.chunks = {l.chunks.data(), l.chunks.size() + 1};
    return true;
}

// Reads the text twice: once to count its lines and names, once to hold
// them, so that nothing grows by copying and the text is never whole in
// memory.
Result<fileIndex> readIndexFrom(const textAt& read, uint64_t packSize) {
    lineCounts counts;
    bool header = true;
    Result<bool> counted = forEachLine(read, [&](std::string_view line) {
        if (!std::exchange(header, false)) count(counts, line);
        return true;
    });
    if (!counted) return counted.error();
    if (!*counted || header) return malformed();
    fileIndex index{{}, {}, std::make_unique<char[]>(counts.nameBytes), {}};
    index.lines.reserve(counts.entries);
    index.chunks.reserve(counts.chunks);
    reading r{index, packSize, index.names.get(), index.names.get() + counts.nameBytes};
    header = true;
    Result<bool> held = forEachLine(read, [&](std::string_view line) {
        if (std::exchange(header, false)) return takeHeader(line, index.sizes);
        return line.starts_with(chunkMark) ? takeChunk(r, line) : takeEntry(r, line);
    });
    if (!held) return held.error();
    if (!*held || !lastEntryWhole(r) || recordsOverlap(index.lines)) return malformed();
    return index;
}

}  // namespace

Result<fileIndex> readFileIndex(std::string_view text, uint64_t packSize) {
    return readIndexFrom(
        [text](uint64_t offset, char* into, size_t room) -> Result<size_t> {
            const std::string_view rest = text.substr(std::min<uint64_t>(offset, text.size()));
            return static_cast<size_t>(rest.copy(into, room));
        },
        packSize);
}

Result<fileIndex> readFileIndexFile(const std::string& path, uint64_t packSize) {
    Result<file> f = openFile(path, openMode::read);
    if (!f) return f.error();
    return readIndexFrom(textOf(*f), packSize);
}

Result<namedEntries> readNamedEntries(const std::string& path, const std::function<bool(std::string_view)>& wanted) {
    Result<file> f = openFile(path, openMode::read);
    if (!f) return f.error();
    namedEntries out;
    bool header = true;
    bool kept = false;  // whether the last entry is kept: the chunk lines that follow are its
    Result<bool> read = forEachLine(textOf(*f), [&](std::string_view line) {
        if (std::exchange(header, false)) return takeHeader(line, out.sizes);
        if (line.starts_with(chunkMark)) {
            std::optional<chunkLine> c = readChunk(line);
            if (c && kept) out.entries.back().chunks.push_back(*c);
            return c.has_value();
        }
        std::optional<indexLine> l = readLine(line, UINT64_MAX);
        if (!l) return false;
        kept = wanted(l->name);
        if (kept) out.entries.push_back({std::string(l->name), l->sha256, l->size, {}});
        return true;
    });
    if (!read) return read.error();
    if (!*read || header) return malformed();
    return out;
}

bool isDirectoryLine(const indexLine& l) {
    return l.name.ends_with('/');
}

std::string digestHex(const indexLine& l) {
    return digestText(l.sha256);
}

std::string digestHex(const chunkLine& c) {
    return digestText(c.sha256);
}
