#include "install/ensure_game.h"

#include "cmd/tavrine-desktop/appdir.h"
#include "install/download.h"
#include "install/unzip.h"
#include "platform/files.h"
#include "platform/lock.h"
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
        if (auto moved = renamePath(gameDir, retired); !moved) return moved;
    }
    if (auto moved = renamePath(staging, gameDir); !moved) return moved;
    removeTree(retired);
    return {};
}

Status install(const manifest& m, const std::string& gameDir) {
    progress window = startProgress();
    windowGuard guard{window};
    const std::string pack = joinPath(appDir(), m.Pack);
    if (auto fetched = download(m, pack, window); !fetched) return fetched;
    const std::string staging = gameDir + ".new";
    if (auto extracted = unzip(pack, staging, window); !extracted) return extracted;
    writeWholeFile(joinPath(staging, "installed.txt"), m.Version);
    if (auto swapped = swapIn(staging, gameDir); !swapped) return swapped;
    removeFile(pack);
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
    if (pathExists(joinPath(staging, "installed.txt")) && renamePath(staging, gameDir)) {
        removeTree(retired);
        return;
    }
    if (pathExists(retired)) renamePath(retired, gameDir);
}

}  // namespace

std::string installedVersion(const std::string& gameDir) {
    auto text = readWholeFile(joinPath(gameDir, "installed.txt"));
    return text ? trimUnicodeSpace(*text) : std::string();
}

Result<std::string> ensureGame(const manifest& m) {
    const std::string gameDir = joinPath(appDir(), "game");
    if (isCurrent(m, gameDir)) return gameDir;
    // Two launchers started together would share the partial file and the
    // staging directory; the second waits here and then finds the game current.
    auto lock = acquireLock(joinPath(appDir(), "install.lock"));
    finishInterruptedSwap(gameDir);
    if (isCurrent(m, gameDir)) return gameDir;
    if (auto installed = install(m, gameDir); !installed) return installed.error();
    return gameDir;
}
