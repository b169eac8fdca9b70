#include "install/file_index.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <optional>

namespace {

constexpr std::string_view headerV1 = "tavrine-files 1\n";
constexpr std::string_view headerV2 = "tavrine-files 2 ";
constexpr std::string_view chunkMark = "+ ";
// The digest of empty content: what a directory line carries.
constexpr std::string_view emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// The fixed part of a local header; a record is at least that and its name.
constexpr uint64_t localHeaderSize = 30;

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

// The next line, taken off the front of text (which ends in "\n").
std::string_view takeLine(std::string_view& text) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    return line;
}

std::optional<uint64_t> decimal(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// The chunk sizes the header gives (all zero for version 1), taken off text.
std::optional<chunkSizes> readHeader(std::string_view& text) {
    if (text.starts_with(headerV1)) {
        text.remove_prefix(headerV1.size());
        return chunkSizes{};
    }
    if (!text.starts_with(headerV2)) return std::nullopt;
    std::string_view line = takeLine(text).substr(headerV2.size());
    std::optional<uint64_t> min = decimal(takeField(line));
    std::optional<uint64_t> avg = decimal(takeField(line));
    std::optional<uint64_t> max = decimal(line);
    if (!min || !avg || !max || !validChunkSizes({*min, *avg, *max})) return std::nullopt;
    return chunkSizes{*min, *avg, *max};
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

// Reads the chunk lines after entry l off text into chunks: none, or its
// whole content. Gives how many.
std::optional<size_t> readChunks(std::string_view& text, const indexLine& l, std::vector<chunkLine>& chunks) {
    const size_t first = chunks.size();
    uint64_t covered = 0;
    uint64_t next = l.offset + localHeaderSize + l.name.size();
    while (text.starts_with(chunkMark)) {
        std::optional<chunkLine> c = readChunk(takeLine(text));
        // The first chunk may start after the data's start (an extra field).
        if (c && chunks.size() == first) next = std::max(next, c->offset);
        if (!c || !chunkFits(l, *c, covered, next)) return std::nullopt;
        chunks.push_back(*c);
    }
    if (chunks.size() > first && covered != l.size) return std::nullopt;
    return chunks.size() - first;
}

// How many lines of text are chunk lines (each after a line end), and how
// many are not.
std::pair<size_t, size_t> linesIn(std::string_view text) {
    size_t chunks = 0;
    for (size_t at = text.find("\n+ "); at != std::string_view::npos; at = text.find("\n+ ", at + 1)) ++chunks;
    return {chunks, static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) - chunks};
}

// Points the lines at their chunks, each line's count of them given, and at
// names of the index's own: the text they viewed may go.
void holdNamesAndChunks(fileIndex& index, const std::vector<uint32_t>& counts) {
    size_t bytes = 0;
    for (const indexLine& l : index.lines) bytes += l.name.size();
    index.names.reset(new char[bytes]);
    char* name = index.names.get();
    const chunkLine* chunk = index.chunks.data();
    for (size_t i = 0; i < index.lines.size(); ++i) {
        indexLine& l = index.lines[i];
        std::copy(l.name.begin(), l.name.end(), name);
        l.name = {name, l.name.size()};
        name += l.name.size();
        l.chunks = {chunk, counts[i]};
        chunk += counts[i];
    }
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

}  // namespace

Result<fileIndex> readFileIndex(std::string_view text, uint64_t packSize) {
    if (!text.ends_with('\n')) return malformed();
    std::optional<chunkSizes> sizes = readHeader(text);
    if (!sizes) return malformed();
    const bool chunked = sizes->avg != 0;
    fileIndex index{*sizes, {}, {}, {}};
    const auto [chunkLines, entryLines] = linesIn(text);
    index.lines.reserve(entryLines);
    index.chunks.reserve(chunkLines);
    std::vector<uint32_t> counts;  // each line's chunks
    counts.reserve(entryLines);
    // Each entry line takes the chunk lines after it: any other chunk line
    // (before the first entry) fails as an entry line.
    while (!text.empty()) {
        std::optional<indexLine> l = readLine(takeLine(text), packSize);
        if (!l || (!chunked && text.starts_with(chunkMark))) return malformed();
        std::optional<size_t> n = readChunks(text, *l, index.chunks);
        if (!n || (!index.lines.empty() && startsInside(*l, index.lines.back()))) return malformed();
        index.lines.push_back(*l);
        counts.push_back(static_cast<uint32_t>(*n));
    }
    if (recordsOverlap(index.lines)) return malformed();
    holdNamesAndChunks(index, counts);
    return index;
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
