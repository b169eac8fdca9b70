// Extraction of the game pack: every entry streamed into a file below the
// target, none allowed to land outside it.
#include "install/unzip.h"

#include <vector>

#include "cmd/tavrine-desktop/appdir.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/zip.h"

namespace {

constexpr size_t copyBufferSize = 256 * 1024;

// Copies the entry's whole content into out; the first failure, a read,
// decompression, checksum or write one, ends it.
Status copyEntry(zipEntryReader& in, file& out, std::vector<char>& buf) {
    for (;;) {
        Result<size_t> got = readEntry(in, buf.data(), buf.size());
        if (!got) return got.error();
        if (*got == 0) return {};
        if (Status s = writeAll(out, buf.data(), *got); !s) return s;
    }
}

// An entry made on Unix with its owner-execute bit set: a program of the pack.
bool isUnixProgram(const zipEntry& entry) {
    constexpr uint8_t unixHost = 3;
    return entry.hostSystem == unixHost && ((entry.externalAttributes >> 16) & 0100) != 0;
}

Status extractFile(zipArchive& archive, size_t index, const std::string& path, std::vector<char>& buf) {
    makeDirs(parentPath(path));
    Result<zipEntryReader> in = openEntry(archive, index);
    if (!in) return in.error();
    Result<file> out = openFile(path, openMode::truncate);
    if (!out) return out.error();
    Status copied = copyEntry(*in, *out, buf);
    // The close can bring the failure of a delayed write (a full disk).
    Status closed = closeFile(*out);
    if (!copied) return copied;
    if (!closed) return closed;
    if (isUnixProgram(archive.entries[index])) markExecutable(path);
    return {};
}

}  // namespace

Status unzip(const std::string& pack, const std::string& target, progress& p) {
    Result<zipArchive> archive = openZip(pack);
    if (!archive) return archive.error();
    removeTree(target);
    // The separator after the target keeps out the target itself and its
    // siblings whose names begin with the target's.
    const std::string prefix = cleanPath(target) + pathSeparator;
    const size_t count = archive->entries.size();
    std::vector<char> buf(copyBufferSize);
    for (size_t i = 0; i < count; ++i) {
        const zipEntry& entry = archive->entries[i];
        // joinPath cleans; on Windows it also turns the stored "/" into "\".
        const std::string path = cleanPath(joinPath(target, entry.name));
        if (!path.starts_with(prefix)) return Error{"bad path in pack"};
        if (entry.isDirectory) {
            makeDirs(path);
            continue;
        }
        if (Status s = extractFile(*archive, i, path, buf); !s) return s;
        set(p, static_cast<int64_t>((i + 1) * 100 / count), french() ? "Installation" : "Installing");
    }
    return {};
}
