#include "update/serials.h"

#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "platform/files.h"
#include "platform/lock.h"
#include "update/documents.h"

namespace {

using serialMap = std::map<std::string, int64_t, std::less<>>;

// A "<document> <serial>" line, or nothing when the line has another form.
std::optional<std::pair<std::string, int64_t>> parseLine(std::string_view line) {
    size_t space = line.find(' ');
    if (space == 0 || space == std::string_view::npos) return std::nullopt;
    std::string_view number = line.substr(space + 1);
    int64_t serial = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), serial);
    if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
    return std::pair{std::string(line.substr(0, space)), serial};
}

// The well-formed lines of the keep file; the rest is ignored.
serialMap readSerials(const std::string& path) {
    serialMap kept;
    Result<std::string> text = readWholeFile(path);
    std::string_view rest = text ? std::string_view(*text) : std::string_view();
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        if (auto entry = parseLine(rest.substr(0, end))) kept[entry->first] = entry->second;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return kept;
}

std::string serialsText(const serialMap& kept) {
    std::string text;
    for (const auto& [document, serial] : kept) text += document + " " + std::to_string(serial) + "\n";
    return text;
}

// Raises the document's kept serial to serial. Under a lock, and read again
// there: two launchers keeping at once must not drop each other's line or
// lower what the other kept. Written whole beside the file, then renamed
// over it, so a reader finds the old file or the new one, never a part. One
// attempt only: the start is not held up for it, and the next run that
// accepts the document writes it again.
Status keepSerial(const std::string& path, std::string_view document, int64_t serial) {
    Result<processLock> lock = acquireLock(path + ".lock");
    if (!lock) return lock.error();
    serialMap kept = readSerials(path);
    auto [at, added] = kept.try_emplace(std::string(document), serial);
    if (!added && at->second >= serial) return {};
    at->second = serial;
    const std::string part = path + ".part";
    Status written = writeWholeFile(part, serialsText(kept));
    if (written) written = renamePath(part, path);
    if (!written) (void)removeFile(part);
    return written;
}

Status checkStamp(const documentStamp& stamp, std::string_view document,
                  std::optional<int64_t> kept) {
    if (stamp.Document != document) return Error{"document: not " + std::string(document)};
    if (!kept) return {};
    if (!stamp.HasSerial) return Error{"serial: none, " + std::to_string(*kept) + " kept"};
    if (stamp.Serial < *kept)
        return Error{"serial: " + std::to_string(stamp.Serial) + " is below the " +
                     std::to_string(*kept) + " kept"};
    return {};
}

}  // namespace

Status acceptSignedDocument(std::string_view body, std::string_view document,
                            const std::string& keepFile) {
    Result<documentStamp> stamp = readStamp(body);
    if (!stamp) return stamp.error();
    serialMap kept = readSerials(keepFile);
    auto found = kept.find(document);
    std::optional<int64_t> keptSerial;
    if (found != kept.end()) keptSerial = found->second;
    if (Status s = checkStamp(*stamp, document, keptSerial); !s) return s;
    // Not kept, the document is still good: the next run checks against the
    // serial kept before.
    if (stamp->HasSerial) (void)keepSerial(keepFile, document, stamp->Serial);
    return {};
}
