#include "install/repair.h"

#include <optional>

#include "cmd/tavrine-desktop/appdir.h"
#include "install/disk_space.h"
#include "install/download.h"
#include "install/patch.h"
#include "install/patch_fetch.h"
#include "install/patch_rebuild.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

constexpr size_t bufferSize = 256 * 1024;
// Also the test by which removeRepairLeftovers accepts a journal line: with another suffix, files
// named in an older journal would be left lying.
constexpr std::string_view tempSuffix = ".tavrine-repair";

// The temporary files of a repair in progress, one path a line, written
// before the first of them so that the next start finds every one.
std::string journalPath(const std::string& gameDir) { return gameDir + ".repairing"; }

// A damaged file entry and the content it must get.
struct fileToPlace {
    uint32_t line = 0;
    const indexLine* content = nullptr;
};

// Holds pointers into the index's lines, so the index must outlive the plan.
struct repairPlan {
    std::vector<uint32_t> dirs;
    std::vector<fileToPlace> files;
    rebuildPlan rebuilt;
    // The chunks of rebuilt.fetch come first, then whole records.
    std::vector<fetchPiece> fetch;
    uint64_t fetchBytes = 0;
    uint64_t diskBytes = 0;
};

// Changes job.sources as it plans: content due to arrive in the store counts as held from then on.
repairPlan planRepair(repairJob& job, const std::string& store) {
    const std::vector<indexLine>& lines = job.index->lines;
    const std::vector<uint32_t> placed = placedContent(lines, job.own);
    repairPlan plan;
    for (uint32_t i : job.damaged) {
        if (isDirectoryLine(lines[i])) {
            plan.dirs.push_back(i);
        } else if (const indexLine* l = placedLine(lines, placed, i)) {
            plan.files.push_back({i, l});
        }
    }
    // Must come before the loop below: rebuilt content joins the sources here, so holdsContent
    // finds it and the file is not fetched whole as well.
    if (job.cut) plan.rebuilt = planRebuilds(lines, job.index->sizes, job.own, job.sources, store, fileCuts());
    plan.fetch = plan.rebuilt.fetch;
    // Store and final copies are counted apart. A 100-byte file rebuilt with 30 bytes of fetched
    // chunks needs 30 + 100 in the store and 100 in place, 230 in all; fetched as a record it
    // needs 200, and copied from an installed file 100.
    plan.diskBytes = plan.rebuilt.fetchedContent + plan.rebuilt.rebuiltContent;
    for (const fileToPlace& f : plan.files) {
        plan.diskBytes += f.content->size;
        if (holdsContent(job.sources, f.content->sha256)) continue;
        plan.fetch.push_back({f.content, nullptr});
        // A second damaged file with the same content then finds it held, and the record is
        // fetched once.
        job.sources.stored.insert(f.content->sha256);
        plan.diskBytes += f.content->size;
    }
    for (const fetchPiece& piece : plan.fetch) plan.fetchBytes += pieceLength(piece);
    return plan;
}

// Fetches the pieces into store and makes the files cut into chunks.
Status fetchAndMake(const std::string& base, const manifest& m, const repairPlan& plan, const std::string& store,
                    progress& p) {
    if (Status made = makeDirs(store); !made) return made;
    Result<fetchOutcome> fetched = fetchPieces({base + "game/" + m.Pack, static_cast<uint64_t>(m.Size)},
                                               joinRanges(plan.fetch), store, p, downloadTuning{});
    if (!fetched) return fetched.error();
    if (*fetched == fetchOutcome::fallback) return Error{"a range, a record or a chunk did not match the index"};
    // Reads the fetched chunks from the store, so it can only follow a successful fetch.
    Result<bool> rebuilt = rebuildFiles(plan.rebuilt, store);
    if (!rebuilt) return rebuilt.error();
    if (!*rebuilt) return Error{"a file made from chunks did not match the index"};
    return {};
}

// A directory entry: a file standing at its path is the game's, in the way.
Status placeDirectory(const std::string& path) {
    if (kindOf(path) == pathKind::file) {
        if (Status removed = removeFilePatiently(path); !removed) return removed;
    }
    return makeDirs(path);
}

// A file entry, copied beside its place and renamed into it.
Status placeFile(const std::string& from, const std::string& path, std::vector<char>& buffer) {
    if (kindOf(path) == pathKind::directory && !removeEmptyDirectory(path)) {
        return Error{"a folder that is not empty stands where a file belongs"};
    }
    if (Status parent = makeDirs(parentPath(path)); !parent) return parent;
    // In the target's own folder, so the rename moves no data between volumes.
    const std::string temp = path + std::string(tempSuffix);
    if (Status copied = copyFile(from, temp, buffer); !copied) {
        removeFile(temp);
        return copied;
    }
    return renamePathPatiently(temp, path);
}

// Places every damaged entry it can, logging each that fails.
Status placeAll(const repairPlan& plan, const repairJob& job, const std::string& store) {
    const std::vector<indexLine>& lines = job.index->lines;
    const std::string journal = journalPath(job.own.dir);
    std::string temps;
    for (const fileToPlace& f : plan.files) temps += pathOf(job.own, f.line) + std::string(tempSuffix) + "\n";
    if (Status written = writeWholeFile(journal, temps); !written) return written;
    size_t failed = 0;
    // Counts a failure and carries on, so one entry that cannot be placed does not hold up the
    // rest.
    auto count = [&](const Status& placed, uint32_t line) {
        if (placed) return;
        ++failed;
        logLine("repair: " + std::string(lines[line].name) + " not put right, " + placed.error().text);
    };
    // Directories go first: a file standing at a directory's path is removed here, before
    // placeFile needs that path as a parent.
    for (uint32_t i : plan.dirs) count(placeDirectory(pathOf(job.own, i)), i);
    std::vector<char> buffer(bufferSize);
    for (const fileToPlace& f : plan.files) {
        count(placeFile(firstHolder(job.sources, f.content->sha256, job.own, store), pathOf(job.own, f.line), buffer),
              f.line);
    }
    removeFile(journal);
    if (failed > 0) return Error{std::to_string(failed) + " entries could not be put right"};
    return {};
}

// plan.fetch includes the chunks, so records are the difference: 12 pieces with 9 chunks are
// logged as 3 records.
void logPlan(const repairPlan& plan, const manifest& m) {
    logLine("repair: fetching " + std::to_string(plan.fetch.size() - plan.rebuilt.fetch.size()) + " records and " +
            std::to_string(plan.rebuilt.fetch.size()) + " chunks (" + std::to_string(plan.rebuilt.reused) +
            " chunks on disk), " + std::to_string(plan.fetchBytes) + " bytes of the pack's " +
            std::to_string(m.Size));
}

Status repairWith(const std::string& base, const manifest& m, repairJob& job, const repairPlan& plan,
                  const std::string& store, progress* shown) {
    if (!plan.fetch.empty()) {
        logPlan(plan, m);
        if (Status room = checkDiskSpace(appDir(), plan.diskBytes); !room) return room;
        std::optional<progress> opened;
        if (!shown) opened = startProgress();
        progress& p = shown ? *shown : *opened;
        Status made = fetchAndMake(base, m, plan, store, p);
        // Closes only a window opened here, and before the result is looked at, so a failure
        // closes it too; the caller's window stays open.
        if (opened) close(*opened);
        if (!made) return made;
    }
    return placeAll(plan, job, store);
}

}  // namespace

Status repairEntries(const std::string& base, const manifest& m, repairJob& job, progress* shown) {
    const std::string store = patchStore(job.own.dir);
    // Clears what an earlier run left, so the store holds only this run's pieces.
    removeTree(store);
    const repairPlan plan = planRepair(job, store);
    Status repaired = repairWith(base, m, job, plan, store, shown);
    removeTree(store);
    return repaired;
}

// A run killed after its last file was placed has removed its journal but
// not yet its store.
bool repairInterrupted(const std::string& gameDir) {
    return pathExists(journalPath(gameDir)) || pathExists(patchStore(gameDir));
}

void removeRepairLeftovers(const std::string& gameDir) {
    removeTree(patchStore(gameDir));
    const std::string journal = journalPath(gameDir);
    Result<std::string> temps = readWholeFile(journal);
    if (!temps) return;
    size_t start = 0;
    for (size_t end = temps->find('\n'); end != std::string::npos; end = temps->find('\n', start)) {
        const std::string_view path = std::string_view(*temps).substr(start, end - start);
        if (path.ends_with(tempSuffix)) removeFile(path);
        start = end + 1;
    }
    removeFile(journal);
}
