// Reads the input as the version document, as the manifest and as the stamp
// a signed launcher reads. Beyond not crashing, leaking or hanging, the
// reader must keep two promises: an error is one short printable line of its
// own (never bytes of the body), and only the first value counts, so a
// document that reads reads the same with more bytes after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/documents.h"

namespace {

void require(bool promise) {
    if (!promise) abort();
}

void requireOwnText(const Error& e) {
    require(!e.text.empty() && e.text.size() <= 80);
    for (char c : e.text) require(c >= 0x20 && c < 0x7f);
}

bool operator==(const versionInfo& a, const versionInfo& b) {
    return a.Version == b.Version && a.SHA256 == b.SHA256 && a.Size == b.Size;
}

bool operator==(const documentStamp& a, const documentStamp& b) {
    return a.Document == b.Document && a.Serial == b.Serial && a.HasSerial == b.HasSerial;
}

bool operator==(const manifest& a, const manifest& b) {
    return a.Version == b.Version && a.Pack == b.Pack && a.SHA256 == b.SHA256 &&
           a.Size == b.Size && a.Exe == b.Exe;
}

// The same document followed by bytes that would break any value they joined.
std::string withTrailer(std::string_view body) {
    return std::string(body) + "}]\"x\xEF\xBB\xBF";
}

template <class Record>
void check(Result<Record> (*read)(std::string_view), std::string_view body) {
    Result<Record> record = read(body);
    if (!record) return requireOwnText(record.error());
    Result<Record> again = read(withTrailer(body));
    require(again && *again == *record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    check(readVersionInfo, body);
    check(readManifest, body);
    check(readStamp, body);
    if (Result<manifest> m = readManifest(body); m) {
        Status valid = checkManifest(*m);
        if (!valid) requireOwnText(valid.error());
    }
    return 0;
}
