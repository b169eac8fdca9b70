// Lists the archive and reads every entry to its end: nothing may crash,
// leak, hang or allocate beyond the input's bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/zip.h"
#include "tests/fuzz/memory_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setFuzzInput(std::string_view(reinterpret_cast<const char*>(data), size));
    Result<zipArchive> archive = openZip("input.zip");
    if (!archive) return 0;
    std::vector<char> buf(64 * 1024);
    for (size_t i = 0; i < archive->entries.size(); ++i) {
        Result<zipEntryReader> reader = openEntry(*archive, i);
        if (!reader) continue;
        for (;;) {
            Result<size_t> got = readEntry(*reader, buf.data(), buf.size());
            if (!got || *got == 0) break;
        }
    }
    return 0;
}
