#include "install/game_check.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "install/file_index.h"
#include "install/index_fetch.h"
#include "install/install_lock.h"
#include "install/kept_index.h"
#include "install/parallel.h"
#include "install/repair.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/sha256.h"
#include "winui/progress.h"

namespace {

constexpr size_t bufferSize = 256 * 1024;
constexpr size_t namesLogged = 10;

// Reads the kept index into job, its entries' paths in the game directory;
// false when it is malformed or names a path outside the game.
bool readIndex(const manifest& m, const std::string& gameDir, fileIndex& index, repairJob& job) {
    Result<fileIndex> read = readFileIndexFile(keptIndexPath(), static_cast<uint64_t>(m.Size));
    if (!read) {
        logLine("check: the index cannot be used, " + read.error().text);
        return false;
    }
    index = std::move(*read);
    Result<pathsBelow> own = entryPaths(index.lines, gameDir);
    if (!own) {
        logLine("check: the index names a path outside the game");
        return false;
    }
    job.index = &index;
    job.own = std::move(*own);
    return true;
}

bool wrongKind(const indexLine& l, const std::string& path) {
    return kindOf(path) != (isDirectoryLine(l) ? pathKind::directory : pathKind::file);
}

// The lines of every name that stands on disk otherwise than the last line
// of that name leaves it (a name may be given on several lines, a file's
// and a directory's among them): all of its lines, so that the repair
// places it as the pack's extraction does.
std::vector<uint32_t> namesToRepair(const repairJob& job, const std::vector<uint32_t>& wrong) {
    if (wrong.empty()) return {};
    const std::vector<indexLine>& lines = job.index->lines;
    std::unordered_map<std::string, uint32_t> last;
    for (uint32_t i : wrong) last.emplace(sameFileKey(pathOf(job.own, i)), i);
    std::vector<bool> ofWrongName(lines.size());
    for (uint32_t i = 0; i < lines.size(); ++i) {
        auto at = last.find(sameFileKey(pathOf(job.own, i)));
        if (at == last.end()) continue;
        at->second = i;
        ofWrongName[i] = true;
    }
    std::vector<uint32_t> damaged;
    for (uint32_t i = 0; i < lines.size(); ++i) {
        if (!ofWrongName[i]) continue;
        const uint32_t l = last.at(sameFileKey(pathOf(job.own, i)));
        if (wrongKind(lines[l], pathOf(job.own, l))) damaged.push_back(i);
    }
    return damaged;
}

// The entries missing or of another kind: one look at each, nothing read,
// each path checked as it is looked at; on a few threads, as this runs at
// every start. Nothing when a path leaves the game directory.
std::optional<std::vector<uint32_t>> missingEntries(const repairJob& job) {
    enum : char { inPlace, wrongKindHere, outside };
    const std::vector<indexLine>& lines = job.index->lines;
    const std::string prefix = belowPrefix(job.own.dir);
    std::vector<char> found(lines.size());
    forEachInParallel(lines.size(), 0, [&](size_t i, std::vector<char>&) {
        const std::string path = pathOf(job.own, i);
        found[i] = !path.starts_with(prefix) ? outside : wrongKind(lines[i], path) ? wrongKindHere : inPlace;
    });
    if (std::find(found.begin(), found.end(), outside) != found.end()) return std::nullopt;
    std::vector<uint32_t> wrong;
    for (uint32_t i = 0; i < lines.size(); ++i) {
        if (found[i] == wrongKindHere) wrong.push_back(i);
    }
    return namesToRepair(job, wrong);
}

// The entries not whole: missing, of another kind, size or content; every
// file of the index hashed, on a few threads. The whole ones become sources.
std::vector<uint32_t> damagedEntries(repairJob& job) {
    const std::vector<indexLine>& lines = job.index->lines;
    job.placed = placedContent(lines, job.own);
    const std::vector<uint32_t>& placed = job.placed;
    std::vector<uint32_t> wrong;
    std::vector<uint32_t> sized;  // files of the right kind and size, to hash
    std::vector<uint32_t> damaged;
    for (uint32_t i = 0; i < lines.size(); ++i) {
        const std::string path = pathOf(job.own, i);
        if (wrongKind(lines[i], path)) {
            wrong.push_back(i);
            continue;
        }
        const indexLine* l = placedLine(lines, placed, i);
        if (!l) continue;
        Result<int64_t> size = fileSize(path);
        (size && static_cast<uint64_t>(*size) == l->size ? sized : damaged).push_back(i);
    }
    std::vector<char> whole(sized.size());
    forEachInParallel(sized.size(), bufferSize, [&](size_t k, std::vector<char>& buffer) {
        Result<sha256Digest> digest = fileDigest(pathOf(job.own, sized[k]), buffer);
        whole[k] = digest && *digest == placedLine(lines, placed, sized[k])->sha256;
    });
    for (size_t k = 0; k < sized.size(); ++k) {
        const uint32_t i = sized[k];
        if (whole[k]) {
            job.sources.installed.push_back(i);
        } else {
            damaged.push_back(i);
        }
    }
    job.sources.lines = lines;
    job.sources.placed = placed;
    sortInstalled(job.sources);
    const std::vector<uint32_t> named = namesToRepair(job, wrong);
    damaged.insert(damaged.end(), named.begin(), named.end());
    std::sort(damaged.begin(), damaged.end());
    damaged.erase(std::unique(damaged.begin(), damaged.end()), damaged.end());
    return damaged;
}

void logDamage(const repairJob& job, const std::string& what) {
    std::string names;
    for (size_t k = 0; k < job.damaged.size() && k < namesLogged; ++k) {
        names += (k == 0 ? "" : ", ") + std::string(job.index->lines[job.damaged[k]].name);
    }
    if (job.damaged.size() > namesLogged) names += " and " + std::to_string(job.damaged.size() - namesLogged) + " more";
    logLine("check: " + std::to_string(job.damaged.size()) + " of " + std::to_string(job.index->lines.size()) +
            " entries " + what + ": " + names);
}

void repair(const std::string& base, const manifest& m, repairJob& job, progress* shown) {
    Status repaired = repairEntries(base, m, job, shown);
    logLine(repaired ? "repair: " + std::to_string(job.damaged.size()) + " entries put right"
                     : "repair: failed, " + repaired.error().text);
}

void quickCheck(const std::string& base, const manifest& m, const std::string& gameDir) {
    if (!hasFileIndex(m)) return;
    if (!keptIndexIs(m)) {
        logLine("check: no kept index of this version's files");
        return;
    }
    Result<fileIndex> index = readFileIndexFile(keptIndexPath(), static_cast<uint64_t>(m.Size));
    if (!index) {
        logLine("check: the index cannot be used, " + index.error().text);
        return;
    }
    repairJob job;
    job.index = &*index;
    job.own = {&index->lines, gameDir};
    std::optional<std::vector<uint32_t>> missing = missingEntries(job);
    if (!missing) {
        logLine("check: the index names a path outside the game");
        return;
    }
    if (missing->empty()) {
        logLine("check: all " + std::to_string(index->lines.size()) + " entries in place");
        return;
    }
    // Another launcher may be repairing the same entries: the one that
    // waited finds them in place.
    auto lock = lockInstallation();
    job.damaged = *missingEntries(job);
    if (job.damaged.empty()) return;
    logDamage(job, "missing");
    repair(base, m, job, nullptr);
}

// Keeps the index for a full check: the kept one, else the manifest's,
// fetched. false when it cannot be had.
bool keepIndexToVerify(const std::string& base, const manifest& m) {
    if (keptIndexIs(m)) return true;
    Result<bool> fetched = fetchIndex(base, m, downloadTuning{}, stagedIndexPath());
    if (!fetched || !*fetched) {
        logLine("check: no index to verify against, " +
                (fetched ? std::string("its status, size or digest is not the manifest's") : fetched.error().text));
        return false;
    }
    adoptStagedIndex();
    return true;
}

checkOutcome fullCheck(const std::string& base, const manifest& m, const std::string& gameDir) {
    progress window = startProgress();
    windowGuard guard{window};
    auto lock = lockInstallation();
    removeRepairLeftovers(gameDir);
    if (!hasFileIndex(m)) {
        logLine("check: the manifest names no file index: installing from the pack");
        return checkOutcome::reinstall;
    }
    fileIndex index;
    repairJob job;
    if (!keepIndexToVerify(base, m) || !readIndex(m, gameDir, index, job)) return checkOutcome::done;
    job.damaged = damagedEntries(job);
    if (job.damaged.empty()) {
        logLine("check: all " + std::to_string(index.lines.size()) + " entries whole");
        return checkOutcome::done;
    }
    logDamage(job, "missing or changed");
    job.cut = true;
    repair(base, m, job, &window);
    return checkOutcome::done;
}

}  // namespace

checkOutcome checkGame(const std::string& base, const manifest& m, const std::string& gameDir, checkMode mode) {
    if (mode == checkMode::full) return fullCheck(base, m, gameDir);
    if (repairInterrupted(gameDir)) {
        auto lock = lockInstallation();
        removeRepairLeftovers(gameDir);
    }
    quickCheck(base, m, gameDir);
    return checkOutcome::done;
}
