#include "install/file_index.h"

#include <charconv>
#include <optional>

namespace {

constexpr std::string_view header = "tavrine-files 1\n";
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

std::optional<uint64_t> decimal(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

bool lowerHex64(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<indexLine> readLine(std::string_view line, uint64_t packSize) {
    std::string_view digest = takeField(line);
    std::optional<uint64_t> size = decimal(takeField(line));
    std::optional<uint64_t> offset = decimal(takeField(line));
    std::optional<uint64_t> length = decimal(takeField(line));
    if (!lowerHex64(digest) || !size || !offset || !length || line.empty()) return std::nullopt;
    if (*offset > packSize || *length > packSize - *offset || *length < localHeaderSize + line.size())
        return std::nullopt;
    indexLine l{std::string(digest), *size, *offset, *length, std::string(line), {}};
    if (isDirectoryLine(l) && (l.size != 0 || l.sha256 != emptyDigest)) return std::nullopt;
    return l;
}

}  // namespace

Result<fileIndex> readFileIndex(std::string_view text, uint64_t packSize) {
    if (!text.starts_with(header) || !text.ends_with('\n')) return malformed();
    text.remove_prefix(header.size());
    fileIndex index;
    std::vector<indexLine>& lines = index.lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::optional<indexLine> l = readLine(text.substr(0, end), packSize);
        if (!l) return malformed();
        lines.push_back(std::move(*l));
        text.remove_prefix(end + 1);
    }
    return index;
}

bool isDirectoryLine(const indexLine& l) {
    return l.name.ends_with('/');
}
