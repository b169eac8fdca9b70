// Extraction of the game pack: every entry streamed into a file below the
// target, none allowed to land outside it. This thread decides, in the
// archive's order: it checks each name, makes the directories, checks each
// entry's local header and makes its file; the pool's workers fill and
// close the files.
#include "install/unzip.h"

#include <cctype>
#include <deque>
#include <utility>

#include "install/extract_pool.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/zip.h"

namespace {

struct dispatcher {
    zipArchive& archive;
    extractPool& pool;
    progress& p;
    const std::string& target;
    std::string prefix;      // the target and a separator
    std::string madeParent;  // the directory made for the last file
    std::deque<std::pair<std::string, size_t>> writing;  // files being written: key, entry
};

// Windows names one file by several spellings: in any case, and followed by
// a stream name (":s"). Entries of one key write one file.
std::string fileKey(const std::string& path) {
    std::string key = path;
    const size_t last = key.find_last_of("/\\");
    const size_t colon = key.find(':', last == std::string::npos ? 0 : last + 1);
    if (colon != std::string::npos) key.resize(colon);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// An earlier entry still writing the same file ends first, so that the later
// entry's content is what remains.
void waitForSameFile(dispatcher& d, const std::string& key) {
    std::erase_if(d.writing, [&](const auto& w) { return !isPending(d.pool, w.second); });
    for (const auto& [other, index] : d.writing) {
        if (other == key) waitEnded(d.pool, index, d.p);
    }
}

// Nothing deletes a directory during the extraction, so the last file's
// directory needs no second look.
void makeParent(dispatcher& d, const std::string& path) {
    std::string parent = parentPath(path);
    if (parent == d.madeParent) return;
    if (makeDirs(parent)) d.madeParent = std::move(parent);
}

// Makes the entry's file and hands it to the pool; false when that failed.
bool startFile(dispatcher& d, size_t i, const std::string& path, std::string key) {
    makeParent(d, path);
    Result<uint64_t> data = checkEntry(d.archive, i);
    if (!data) {
        fail(d.pool, i, data.error());
        return false;
    }
    Result<file> out = openFile(path, openMode::truncate);
    if (!out) {
        fail(d.pool, i, out.error());
        return false;
    }
    d.writing.emplace_back(std::move(key), i);
    submit(d.pool, {i, *data, std::move(*out), path});
    return true;
}

// One entry; false when the extraction must stop.
bool dispatch(dispatcher& d, size_t i) {
    const zipEntry& entry = d.archive.entries[i];
    // joinPath cleans; on Windows it also turns the stored "/" into "\".
    const std::string path = cleanPath(joinPath(d.target, entry.name));
    if (!path.starts_with(d.prefix)) {
        fail(d.pool, i, Error{"bad path in pack"});
        return false;
    }
    if (entry.isDirectory) {
        makeDirs(path);
        markDone(d.pool, i);
        return true;
    }
    std::string key = fileKey(path);
    waitForRoom(d.pool, d.p);
    waitForSameFile(d, key);
    return !failureKnown(d.pool) && startFile(d, i, path, std::move(key));
}

}  // namespace

Status unzip(const std::string& pack, const std::string& target, progress& p) {
    return unzip(pack, target, p, extractionWorkers());
}

Status unzip(const std::string& pack, const std::string& target, progress& p, unsigned workers) {
    Result<zipArchive> archive = openZip(pack);
    if (!archive) return archive.error();
    Result<std::unique_ptr<extractPool>> pool = startPool(pack, *archive, workers);
    if (!pool) return pool.error();
    removeTree(target);
    // The separator after the target keeps out the target itself and its
    // siblings whose names begin with the target's.
    dispatcher d{*archive, **pool, p, target, cleanPath(target) + pathSeparator, {}, {}};
    for (size_t i = 0; i < archive->entries.size() && !failureKnown(**pool); ++i) {
        if (!dispatch(d, i)) break;
        report(**pool, p);
    }
    return finish(**pool, p);
}
