// Reads the input as a pack's file index. Beyond not crashing, leaking or
// hanging, the reader must keep its promises: a refusal is always the one
// text, and an index it reads is in the canonical form (written back line by
// line, it gives the input's bytes) with every record inside the pack and
// long enough for its local header and name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "install/file_index.h"

namespace {

void require(bool promise) {
    if (!promise) abort();
}

constexpr uint64_t localHeaderSize = 30;

std::string written(const std::vector<indexLine>& lines) {
    std::string text = "tavrine-files 1\n";
    for (const indexLine& l : lines) {
        text += l.sha256 + " " + std::to_string(l.size) + " " + std::to_string(l.offset) + " " +
                std::to_string(l.length) + " " + l.name + "\n";
    }
    return text;
}

void checkLine(const indexLine& l, uint64_t packSize) {
    require(l.sha256.size() == 64 && l.sha256.find_first_not_of("0123456789abcdef") == std::string::npos);
    require(!l.name.empty() && l.name.find('\n') == std::string::npos);
    require(l.offset <= packSize && l.length <= packSize - l.offset);
    require(l.length >= localHeaderSize + l.name.size());
    if (isDirectoryLine(l)) require(l.size == 0);
}

}  // namespace

// The first two bytes give the pack's size (up to 64 KiB), so that records
// beyond it are tried too; the rest is the index.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint64_t packSize = uint64_t{data[0]} << 8 | data[1];
    std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    Result<fileIndex> index = readFileIndex(text, packSize);
    if (!index) {
        require(index.error().text == "file index: malformed");
        return 0;
    }
    for (const indexLine& l : index->lines) checkLine(l, packSize);
    require(written(index->lines) == text);
    return 0;
}
