// Extraction of the game pack: every entry streamed into a file below the
// target, none allowed to land outside it. This thread decides, in the
// archive's order: it checks each name, makes the directories and hands
// each file entry to the pool's workers, holding back an entry while an
// earlier one still writes its file or a file where it needs a directory.
#include "install/unzip.h"

#include <cctype>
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
};

// Nothing deletes a directory during the extraction, so the last file's
// directory needs no second look.
void makeParent(dispatcher& d, const std::string& path) {
    std::string parent = parentPath(path);
    if (parent == d.madeParent) return;
    if (makeDirs(parent)) d.madeParent = std::move(parent);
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
    std::string key = fileKey(path);
    waitForOverlap(d.pool, key, d.p);
    if (entry.isDirectory) {
        if (failureKnown(d.pool)) return false;
        makeDirs(path);
        markDone(d.pool, i);
        return true;
    }
    waitForRoom(d.pool, d.p);
    if (failureKnown(d.pool)) return false;
    makeParent(d, path);
    submit(d.pool, {i, path}, std::move(key));
    return true;
}

Status extract(zipArchive& archive, const std::string& pack, const std::string& target, progress& p,
               unsigned workers) {
    Result<std::unique_ptr<extractPool>> pool = startPool(pack, archive, workers);
    if (!pool) return pool.error();
    removeTree(target);
    // The separator after the target keeps out the target itself and its
    // siblings whose names begin with the target's.
    dispatcher d{archive, **pool, p, target, cleanPath(target) + pathSeparator, {}};
    for (size_t i = 0; i < archive.entries.size() && !failureKnown(**pool); ++i) {
        if (!dispatch(d, i)) break;
        report(**pool, p);
    }
    return finish(**pool, p);
}

}  // namespace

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

Status unzip(const std::string& pack, const std::string& target, progress& p) {
    return unzip(pack, target, p, extractionWorkers());
}

Status unzip(const std::string& pack, const std::string& target, progress& p, unsigned workers) {
    Result<zipArchive> archive = openZip(pack);
    if (!archive) return archive.error();
    return extract(*archive, pack, target, p, workers);
}

Status unzip(zipArchive& archive, const std::string& pack, const std::string& target, progress& p) {
    return extract(archive, pack, target, p, extractionWorkers());
}
