// The part of the files facility the ZIP reader uses, over the fuzzer's
// input in memory: every path opens the current input. Fast and without
// disk traffic, so the fuzzer spends its time in the reader.
#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "tests/fuzz/memory_files.h"

struct fileHandle {
    std::string_view data;
};

namespace {
std::string_view currentInput;
}

void setFuzzInput(std::string_view data) {
    currentInput = data;
}

void fileCloser::operator()(fileHandle* f) const {
    delete f;
}

Result<file> openFile(std::string_view, openMode) {
    return file{std::unique_ptr<fileHandle, fileCloser>(new fileHandle{currentInput})};
}

Result<int64_t> fileSize(std::string_view) {
    return static_cast<int64_t>(currentInput.size());
}

Result<size_t> readAt(file& f, uint64_t offset, char* buf, size_t n) {
    const std::string_view data = f.handle->data;
    if (offset >= data.size()) return size_t{0};
    const size_t got = std::min<uint64_t>(n, data.size() - offset);
    std::memcpy(buf, data.data() + offset, got);
    return got;
}
