#include "install/ensure_game.h"

#include "cmd/tavrine-desktop/appdir.h"
#include "cmd/tavrine-desktop/settings.h"
#include "install/disk_space.h"
#include "install/download.h"
#include "install/patch.h"
#include "install/unzip.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/trim.h"
#include "winui/progress.h"

namespace {

bool isCurrent(const manifest& m, const std::string& gameDir) {
    return installedVersion(gameDir) == m.Version && pathExists(joinPath(gameDir, m.Exe));
}

// Closes the progress window on every way out of an installation.
struct windowGuard {
    progress& p;
    ~windowGuard() { close(p); }
};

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
    Result<bool> done = patched(base, m, gameDir, staging, window);
    if (!done) return done.error();
    if (!*done) {
        if (Status installed = installPack(base, m, staging, window); !installed) return installed;
    }
    writeWholeFile(joinPath(staging, "installed.txt"), m.Version);
    if (auto swapped = swapIn(staging, gameDir); !swapped) return swapped;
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
        return;
    }
    if (pathExists(retired)) renamePathPatiently(retired, gameDir);
}

}  // namespace

std::string installedVersion(const std::string& gameDir) {
    auto text = readWholeFile(joinPath(gameDir, "installed.txt"));
    return text ? trimUnicodeSpace(*text) : std::string();
}

Result<std::string> ensureGame(const manifest& m) { return ensureGameFrom(serverBase, m); }

Result<std::string> ensureGameFrom(const std::string& base, const manifest& m) {
    const std::string gameDir = joinPath(appDir(), "game");
    if (isCurrent(m, gameDir)) {
        logLine("game: " + m.Version + " up to date");
        return gameDir;
    }
    // Two launchers started together would share the partial file and the
    // staging directory; the second waits here and then finds the game current.
    auto lock = acquireLock(joinPath(appDir(), "install.lock"));
    finishInterruptedSwap(gameDir);
    if (isCurrent(m, gameDir)) {
        logLine("game: " + m.Version + " installed meanwhile by another launcher");
        return gameDir;
    }
    if (auto installed = install(base, m, gameDir); !installed) {
        logLine("game: installation failed, " + installed.error().text);
        return installed.error();
    }
    return gameDir;
}
