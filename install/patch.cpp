#include "install/patch.h"

#include <algorithm>
#include <optional>

#include "cmd/tavrine-desktop/appdir.h"
#include "cmd/tavrine-desktop/settings.h"
#include "install/disk_space.h"
#include "install/file_cut.h"
#include "install/file_index.h"
#include "install/index_fetch.h"
#include "install/kept_cuts.h"
#include "install/kept_index.h"
#include "install/parallel.h"
#include "install/patch_fetch.h"
#include "install/patch_place.h"
#include "install/patch_rebuild.h"
#include "install/unzip.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/sha256.h"

namespace {

constexpr size_t bufferSize = 256 * 1024;

// What the patch knows once the index is read and the disk looked at.
struct patchPlan {
    fileIndex index;
    std::vector<uint32_t> placed;     // the content each line places (placedContent)
    contentSources sources;           // content already on disk, by digest
    rebuildPlan rebuilt;              // the entries made from chunks
    std::vector<fetchPiece> fetch;    // one record or chunk per digest still missing
    uint64_t fetchBytes = 0;          // their length in the pack
    std::vector<entrySource> chosen;  // each entry's source, by line
    uint64_t diskBytes = 0;           // what the disk must take: fetched, rebuilt and copied content
    size_t keptCuts = 0;              // big files taken as the kept index cuts them, not read to plan
};

// Whether each file holds the content its line places, hashed on a few
// threads: reading and hashing a large installation is the longest step of
// a patch. A file for content with chunks was hashed whole as it was cut
// (cut). A file that cannot be read holds none.
std::vector<char> holdContent(const patchPlan& plan, const pathsBelow& installed, const std::vector<uint32_t>& files,
                              const fileCuts& cut) {
    std::vector<char> holds(files.size());
    forEachInParallel(files.size(), bufferSize, [&](size_t k, std::vector<char>& buffer) {
        const indexLine& l = *placedLine(plan.index.lines, plan.placed, files[k]);
        const std::string path = pathOf(installed, files[k]);
        auto read = cut.find(path);
        if (!l.chunks.empty() && read != cut.end()) {
            holds[k] = read->second.whole == l.sha256;
            return;
        }
        Result<sha256Digest> digest = fileDigest(path, buffer);
        holds[k] = digest && *digest == l.sha256;
    });
    return holds;
}

// Every chunk the index names.
digestSet indexChunks(const std::vector<indexLine>& lines) {
    digestSet out;
    for (const indexLine& l : lines) {
        for (const chunkLine& c : l.chunks) out.insert(c.sha256);
    }
    return out;
}

// The installed files that hold the content their entries place: each
// file whose size matches, read once. A file for content with chunks is
// cut in that read, so that a rebuild needs not read it again; one of
// known, cut already, is not read: its content is not its entry's. All
// cuts are returned.
fileCuts findInstalled(patchPlan& plan, const pathsBelow& installed, fileCuts known, const digestSet& chunks) {
    const std::vector<indexLine>& all = plan.index.lines;
    std::vector<uint32_t> files;
    files.reserve(all.size());  // mostly all: grown by doubling, it would leave holes
    std::vector<cutRequest> big;
    for (uint32_t i = 0; i < all.size(); ++i) {
        const indexLine* l = placedLine(all, plan.placed, i);
        if (!l) continue;
        std::string path = pathOf(installed, i);
        if (known.contains(path)) continue;
        Result<int64_t> size = fileSize(path);
        if (!size || static_cast<uint64_t>(*size) != l->size || isDirectory(path)) continue;
        files.push_back(i);
        if (!l->chunks.empty()) big.push_back({std::move(path), true, l->chunks});
    }
    fileCuts cut = big.empty() ? fileCuts() : cutFiles(big, plan.index.sizes, chunks);
    const std::vector<char> holds = holdContent(plan, installed, files, cut);
    // Exactly: half a million sources grown by doubling would be copied whole at each step.
    plan.sources.installed.reserve(static_cast<size_t>(std::count(holds.begin(), holds.end(), 1)));
    for (size_t k = 0; k < files.size(); ++k) {
        if (holds[k]) plan.sources.installed.push_back(files[k]);
    }
    plan.sources.lines = all;
    plan.sources.placed = plan.placed;
    sortInstalled(plan.sources);
    cut.merge(known);
    return cut;
}

// The store's names read as digests, of those a content still missing wants.
digestSet wantedInStore(const patchPlan& plan, const std::vector<std::string>& names) {
    digestSet named;
    for (const std::string& name : names) {
        if (std::optional<sha256Digest> d = digestFromText(name)) named.insert(*d);
    }
    digestSet wanted;
    for (const indexLine& l : plan.index.lines) {
        if (isDirectoryLine(l) || holdsContent(plan.sources, l.sha256)) continue;
        if (named.contains(l.sha256)) wanted.insert(l.sha256);
        for (const chunkLine& c : l.chunks) {
            if (named.contains(c.sha256)) wanted.insert(c.sha256);
        }
    }
    return wanted;
}

// Records, chunks and rebuilt files an earlier run fetched or made and
// checked; the rest of the store goes.
void findFetched(patchPlan& plan, const std::string& store, std::vector<char>& buffer) {
    Result<std::vector<std::string>> names = listDirectory(store);
    if (!names) return;
    const digestSet wanted = wantedInStore(plan, *names);
    for (const std::string& name : *names) {
        const std::string path = joinPath(store, name);
        const std::optional<sha256Digest> named = digestFromText(name);
        if (named && wanted.contains(*named)) {
            Result<sha256Digest> digest = fileDigest(path, buffer);
            if (digest && *digest == *named) {
                plan.sources.stored.insert(*named);
                continue;
            }
        }
        removeTree(path);
    }
}

// Whether this volume takes hard links, tried on a file the patch would link.
bool linksWork(const patchPlan& plan, const pathsBelow& installed, const std::string& store) {
    const contentSources& s = plan.sources;
    if (s.installed.empty() && s.stored.empty()) return true;
    const std::string probe = joinPath(store, "link-probe");
    removeFile(probe);
    const std::string file = s.installed.empty() ? joinPath(store, digestText(*s.stored.begin()))
                                                 : pathOf(installed, s.installed.front());
    bool linked = linkFile(file, probe).ok();
    removeFile(probe);
    return linked;
}

// The records to fetch, one per content that no file holds and no chunks
// make, each to be kept in the store; then the chunks to fetch.
void listMissing(patchPlan& plan) {
    for (const indexLine& l : plan.index.lines) {
        if (isDirectoryLine(l) || holdsContent(plan.sources, l.sha256)) continue;
        plan.fetch.push_back({&l, nullptr});
        plan.sources.stored.insert(l.sha256);
    }
    plan.fetch.insert(plan.fetch.end(), plan.rebuilt.fetch.begin(), plan.rebuilt.fetch.end());
    for (const fetchPiece& piece : plan.fetch) plan.fetchBytes += pieceLength(piece);
}

// What the disk must take: the fetched content, the rebuilt files and every
// copy; without links, every file placed is a copy. A file written on
// several lines is placed once.
uint64_t diskNeeded(const patchPlan& plan, bool linked) {
    uint64_t bytes = plan.rebuilt.fetchedContent + plan.rebuilt.rebuiltContent;
    for (const fetchPiece& piece : plan.fetch) bytes += piece.record ? piece.record->size : 0;
    for (size_t i = 0; i < plan.index.lines.size(); ++i) {
        const indexLine* l = placedLine(plan.index.lines, plan.placed, i);
        if (l && (!linked || !plan.chosen[i].link)) bytes += l->size;
    }
    return bytes;
}

// The index, fetched and read. None means: use the pack.
Result<std::optional<fileIndex>> fetchPlanIndex(const std::string& base, const manifest& m,
                                                const downloadTuning& tuning) {
    Result<bool> fetched = fetchIndex(base, m, tuning, stagedIndexPath());
    if (!fetched) return fetched.error();
    if (!*fetched) {
        logLine("patch: no index to trust (status, digest or size)");
        return std::optional<fileIndex>();
    }
    // Staged with the installation it makes, to check that one at later
    // starts, and read from there: its text is never whole in memory.
    Result<fileIndex> index = readFileIndexFile(stagedIndexPath(), static_cast<uint64_t>(m.Size));
    if (!index || index->lines.empty()) {
        logLine("patch: " + (index ? std::string("empty index") : index.error().text));
        return std::optional<fileIndex>();
    }
    return std::optional<fileIndex>(std::move(*index));
}

// Reads the disk for the index. A plan without lines means: use the pack.
// trustKept: the big files that the kept index tells changed are not cut
// before the rebuild but taken as it tells.
patchPlan planOnDisk(fileIndex index, const std::string& gameDir, bool trustKept) {
    patchPlan plan;
    plan.index = std::move(index);
    const std::vector<indexLine>& lines = plan.index.lines;
    Result<pathsBelow> installed = entryPaths(lines, gameDir);
    if (!installed) {
        // The pack decides: its extraction refuses the same name, if it holds it.
        logLine("patch: the index names a path outside the game");
        return patchPlan{};
    }
    plan.placed = placedContent(lines, *installed);
    const std::string store = patchStore(gameDir);
    std::vector<char> buffer(bufferSize);
    const digestSet chunks = indexChunks(lines);
    fileCuts known = trustKept ? keptCuts(keptIndexPath(), lines, plan.placed, plan.index.sizes, *installed, chunks)
                               : fileCuts();
    plan.keptCuts = known.size();
    const fileCuts cut = findInstalled(plan, *installed, std::move(known), chunks);
    findFetched(plan, store, buffer);
    makeDirs(store);
    const bool linked = linksWork(plan, *installed, store);
    plan.rebuilt = planRebuilds(lines, plan.index.sizes, *installed, plan.sources, store, cut);
    listMissing(plan);
    plan.chosen = chooseSources(lines, plan.placed, *installed, plan.sources);
    plan.diskBytes = diskNeeded(plan, linked);
    return plan;
}

void logPlan(const patchPlan& plan, const manifest& m) {
    const rebuildPlan& r = plan.rebuilt;
    logLine("patch: " + std::to_string(plan.fetch.size() - r.fetch.size()) + " of " +
            std::to_string(plan.index.lines.size()) + " entries to fetch, " + std::to_string(r.lines.size()) +
            " to make from chunks (" + std::to_string(r.reused) + " chunks on disk, " +
            std::to_string(r.fetch.size()) + " to fetch; " + std::to_string(plan.keptCuts) +
            " files cut as the kept index tells), " + std::to_string(plan.fetchBytes) + " bytes of the pack's " +
            std::to_string(m.Size));
}

// How a try at a plan ends. again: a file made from the kept index's cuts
// did not match, and the files' real cuts may do better.
enum class tried { patched, fallback, again };

// Fetches and makes what the plan lacks and places every entry.
Result<tried> carryOut(const patchPlan& plan, const std::string& base, const manifest& m, const std::string& gameDir,
                       const std::string& staging, progress& p, const downloadTuning& tuning) {
    const std::vector<indexLine>& lines = plan.index.lines;
    if (lines.empty()) return tried::fallback;
    logPlan(plan, m);
    // Past half of the pack, the pack is the cheaper download, and it resumes.
    if (plan.fetchBytes > static_cast<uint64_t>(m.Size) / 2) return tried::fallback;
    if (Status room = checkDiskSpace(appDir(), plan.diskBytes); !room) return room.error();
    const std::string store = patchStore(gameDir);
    Result<fetchOutcome> fetched = fetchPieces({base + "game/" + m.Pack, static_cast<uint64_t>(m.Size)},
                                               joinRanges(plan.fetch), store, p, tuning);
    if (!fetched) return fetched.error();
    if (*fetched == fetchOutcome::fallback) {
        logLine("patch: a range, a record or a chunk did not match the index");
        return tried::fallback;
    }
    Result<bool> rebuilt = rebuildFiles(plan.rebuilt, store);
    if (!rebuilt) return rebuilt.error();
    if (!*rebuilt) {
        const bool again = plan.keptCuts > 0;
        logLine(std::string("patch: a file made from chunks did not match the index") +
                (again ? "; cutting the installed files" : ""));
        return again ? tried::again : tried::fallback;
    }
    // Its time, after the last range's, tells how long rebuilding took.
    logLine("patch: " + std::to_string(plan.rebuilt.lines.size()) + " files made from chunks");
    const pathsBelow installed{&lines, gameDir};
    if (Status placed = placeEntries(lines, staging, plan.chosen, installed, store, p); !placed) {
        return placed.error();
    }
    return tried::patched;
}

}  // namespace

std::string patchStore(const std::string& gameDir) {
    return gameDir + ".patch";
}

Result<patchOutcome> patchGame(const std::string& base, const manifest& m, const std::string& gameDir,
                               const std::string& staging, progress& p, const downloadTuning& tuning) {
    Result<std::optional<fileIndex>> index = fetchPlanIndex(base, m, tuning);
    if (!index) return index.error();
    if (!*index) return patchOutcome::fallback;
    patchPlan plan = planOnDisk(std::move(**index), gameDir, true);
    Result<tried> done = carryOut(plan, base, m, gameDir, staging, p, tuning);
    if (done && *done == tried::again) {
        // What was fetched and made stays in the store for the second plan.
        plan = planOnDisk(std::move(plan.index), gameDir, false);
        done = carryOut(plan, base, m, gameDir, staging, p, tuning);
    }
    if (!done) return done.error();
    return *done == tried::patched ? patchOutcome::patched : patchOutcome::fallback;
}
