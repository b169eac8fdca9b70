#include "install/ensure_game.h"

#include "cmd/tavrine-desktop/appdir.h"
#include "cmd/tavrine-desktop/settings.h"
#include "install/disk_space.h"
#include "install/download.h"
#include "install/game_check.h"
#include "install/index_fetch.h"
#include "install/install_lock.h"
#include "install/kept_index.h"
#include "install/patch.h"
#include "install/unzip.h"
#include "platform/executable.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/trim.h"
#include "winui/progress.h"

namespace {

bool isCurrent(const manifest& m, const std::string& gameDir) {
    return installedVersion(gameDir) == m.Version && pathExists(joinPath(gameDir, m.Exe));
}

// Puts the marked staging directory in the game directory's place, moving
// the old installation aside first.
Status swapIn(const std::string& staging, const std::string& gameDir) {
    const std::string retired = gameDir + ".old";
    removeTree(retired);
    if (pathExists(gameDir)) {
        if (auto moved = renamePathPatiently(gameDir, retired); !moved) return moved;
    }
    if (auto moved = renamePathPatiently(staging, gameDir); !moved) return moved;
    removeTree(retired);
    return {};
}

// The pack downloaded and extracted into staging.
Status installPack(const std::string& base, const manifest& m, const std::string& staging, progress& window) {
    const std::string dataDir = appDir();
    const std::string pack = joinPath(dataDir, m.Pack);
    if (auto room = checkDiskSpace(dataDir, missingPackBytes(m, pack + ".part")); !room) return room;
    if (auto fetched = downloadFrom(base, m, pack, window, downloadTuning{}); !fetched) return fetched;
    Result<zipArchive> archive = openZip(pack);
    if (!archive) return archive.error();
    // The staging directory's leftover is cleared first, as the extraction
    // would clear it, so that it counts as free.
    removeTree(staging);
    if (auto room = checkDiskSpace(dataDir, unpackedBytes(*archive)); !room) return room;
    return unzip(*archive, pack, staging, window);
}

// A patch is worth trying over an installation of any version when the
// server publishes the pack's file index.
Result<bool> patched(const std::string& base, const manifest& m, const std::string& gameDir,
                     const std::string& staging, progress& window) {
    if (installedVersion(gameDir).empty() || !hasFileIndex(m)) return false;
    Result<patchOutcome> outcome = patchGame(base, m, gameDir, staging, window, downloadTuning{});
    if (!outcome) return outcome.error();
    if (*outcome == patchOutcome::fallback) logLine("game: installing from the pack instead of patching");
    return *outcome == patchOutcome::patched;
}

// The index comes with the installation it describes; a pack installation
// fetches it after the pack, and without it only the checks at later starts
// are lost.
void stageIndexOf(const std::string& base, const manifest& m) {
    if (!hasFileIndex(m) || indexStaged()) return;
    Result<bool> fetched = fetchIndex(base, m, downloadTuning{}, stagedIndexPath());
    if (fetched && *fetched) return;
    logLine("game: the file index is not kept, " + (fetched ? std::string("not served as named") : fetched.error().text));
}

// What either way of installing may have left in the data directory.
void removeLeftovers(const manifest& m, const std::string& gameDir) {
    const std::string pack = joinPath(appDir(), m.Pack);
    removeFilePatiently(pack);
    removeFilePatiently(pack + ".part");
    removeTree(patchStore(gameDir));
}

Status install(const std::string& base, const manifest& m, const std::string& gameDir) {
    progress window = startProgress();
    windowGuard guard{window};
    const std::string staging = gameDir + ".new";
    logLine("game: installed \"" + installedVersion(gameDir) + "\", manifest " + m.Version + ": installing");
    dropStagedIndex();
    Result<bool> done = patched(base, m, gameDir, staging, window);
    if (!done) return done.error();
    if (!*done) {
        if (Status installed = installPack(base, m, staging, window); !installed) return installed;
    } else {
        // A patch writes files from their records, which carry no
        // attributes: on POSIX the game's program would not start. Where it
        // is missing, starting the game tells so.
        (void)markExecutable(joinPath(staging, m.Exe));
    }
    stageIndexOf(base, m);
    writeWholeFile(joinPath(staging, "installed.txt"), m.Version);
    dropKeptIndex();
    if (auto swapped = swapIn(staging, gameDir); !swapped) return swapped;
    adoptStagedIndex();
    removeLeftovers(m, gameDir);
    logLine("game: " + m.Version + " in place");
    return {};
}

// A run killed between moving the old installation aside and moving the new
// one in leaves no game directory. A marked staging directory is complete
// (the marker is written after the extraction succeeded): finish the swap;
// otherwise put the old installation back. Either way the player keeps a game
// without another download.
void finishInterruptedSwap(const std::string& gameDir) {
    if (pathExists(gameDir)) return;
    const std::string staging = gameDir + ".new";
    const std::string retired = gameDir + ".old";
    if (pathExists(joinPath(staging, "installed.txt")) && renamePathPatiently(staging, gameDir)) {
        removeTree(retired);
        adoptStagedIndex();
        return;
    }
    dropStagedIndex();
    if (pathExists(retired)) renamePathPatiently(retired, gameDir);
}

}  // namespace

std::string installedVersion(const std::string& gameDir) {
    auto text = readWholeFile(joinPath(gameDir, "installed.txt"));
    return text ? trimUnicodeSpace(*text) : std::string();
}

Result<std::string> ensureGame(const manifest& m, checkMode mode) { return ensureGameFrom(serverBase, m, mode); }

Result<std::string> ensureGameFrom(const std::string& base, const manifest& m, checkMode mode) {
    const std::string gameDir = joinPath(appDir(), "game");
    const bool current = isCurrent(m, gameDir);
    if (current) {
        logLine("game: " + m.Version + " up to date");
        if (checkGame(base, m, gameDir, mode) == checkOutcome::done) return gameDir;
    }
    // The second of two launchers started together waits here and then
    // finds the game current.
    auto lock = lockInstallation();
    finishInterruptedSwap(gameDir);
    if (!current && isCurrent(m, gameDir)) {
        logLine("game: " + m.Version + " installed meanwhile by another launcher");
        return gameDir;
    }
    if (auto installed = install(base, m, gameDir); !installed) {
        logLine("game: installation failed, " + installed.error().text);
        return installed.error();
    }
    return gameDir;
}
