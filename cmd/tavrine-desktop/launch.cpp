#include "cmd/tavrine-desktop/launch.h"

#include <vector>

#include "cmd/tavrine-desktop/appdir.h"
#include "cmd/tavrine-desktop/settings.h"
#include "install/ensure_game.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/trim.h"
#include "update/self_update.h"
#include "update/server.h"
#include "winui/msgbox.h"
#include "winui/shortcut.h"

namespace {

constexpr unsigned retryCancelWarning = 0x35;  // MB_RETRYCANCEL | MB_ICONWARNING
constexpr unsigned okWarning = 0x30;           // MB_OK | MB_ICONWARNING
constexpr unsigned okError = 0x10;             // MB_OK | MB_ICONERROR
constexpr int idRetry = 4;

std::string serverMessage() {
    return french() ? "Le serveur de Tavrine ne repond pas.\n"
                      "Verifie ta connexion, ou reessaie dans un instant."
                    : "The Tavrine server is not responding.\n"
                      "Check your connection or try again in a moment.";
}

std::string manifestMessage() {
    return french() ? "Les fichiers du jeu ne sont pas encore disponibles sur le serveur.\n"
                      "Reessaie plus tard."
                    : "The game files are not available on the server yet.\n"
                      "Try again later.";
}

std::string installMessage() {
    return french() ? "Le jeu n'a pas pu etre telecharge :\n" : "The game could not be downloaded:\n";
}

std::string startMessage() {
    return french() ? "Impossible de lancer le jeu :\n" : "Could not start the game:\n";
}

// The executable a self-update replaced, no longer running by now, and
// downloads of self-updates that were killed.
void removePreviousExecutable() {
    auto own = ownPath();
    if (own) removeSelfUpdateLeftovers(*own);
}

// The version document, asking the player to retry while it cannot be had.
Result<versionInfo> fetchInfoOrAsk() {
    for (;;) {
        auto info = fetchInfo();
        if (info) return info;
        if (box(serverMessage(), retryCancelWarning) != idRetry) return info;
    }
}

bool selfUpdateWanted() {
    auto skip = getEnv("TAVRINE_NO_UPDATE");
    return !skip || skip->empty();
}

std::vector<std::string> gameArguments(const std::string& gameDir) {
    return {
        windowMode() == "windowed" ? "--windowed" : "--fullscreen",
        "--path",
        joinPath(gameDir, "project"),
        "--",
        std::string("--server=") + serverBase,
        std::string("--key=") + appKey,
        std::string("--launcher=") + launcherVersion,
    };
}

Status startGame(const std::string& gameDir, const std::string& exe) {
    processOptions options;
    options.program = joinPath(gameDir, exe);
    options.args = gameArguments(gameDir);
    options.workDir = gameDir;
    auto started = startProcess(options);
    if (!started) return started.error();
    return {};
}

}  // namespace

std::string windowMode() {
    auto text = readWholeFile(joinPath(appDir(), "window.txt"));
    if (text && trimUnicodeSpace(*text) == "windowed") return "windowed";
    return "fullscreen";
}

int box(const std::string& text, unsigned style) { return messageBox(text, "Tavrine", style); }

void runLauncher() {
    removePreviousExecutable();
    auto info = fetchInfoOrAsk();
    if (!info) return;
    if (selfUpdateWanted() && selfUpdate(*info)) return;
    auto game = fetchManifest();
    if (!game) {
        box(manifestMessage(), okWarning);
        return;
    }
    auto gameDir = ensureGame(*game);
    if (!gameDir) {
        box(installMessage() + gameDir.error().text, okError);
        return;
    }
    desktopShortcut();
    auto started = startGame(*gameDir, game->Exe);
    if (!started) box(startMessage() + started.error().text, okError);
}
