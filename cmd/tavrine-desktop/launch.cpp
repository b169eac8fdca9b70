/*
 * Runs one start of the launcher as a straight sequence, in which each step needs the one before
 * it to have succeeded. The version document comes first and may lead to a self-update; only then
 * is the game's manifest fetched, the game brought to that version and its program started. A step
 * that fails shows its message and ends the sequence by returning, so runLauncher still writes the
 * last log line and closes the log. The log has to be open before the rest, since the steps and
 * box() write to it.
 */
#include "cmd/tavrine-desktop/launch.h"

#include <algorithm>
#include <vector>

#include "cmd/tavrine-desktop/appdir.h"
#include "cmd/tavrine-desktop/settings.h"
#include "install/ensure_game.h"
#include "platform/env.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/trim.h"
#include "update/self_update.h"
#include "update/server.h"
#include "winui/msgbox.h"
#include "winui/shortcut.h"

namespace {

constexpr unsigned retryCancelWarning = 0x35;  // MB_RETRYCANCEL | MB_ICONWARNING
constexpr unsigned okWarning = 0x30;           // MB_OK | MB_ICONWARNING
constexpr unsigned okError = 0x10;             // MB_OK | MB_ICONERROR
// The result that stands for the Retry button (IDRETRY); fetchInfoOrAsk loops on it and box()
// names it in the log.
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
    // Ends in a line break because launch() appends the error's own text.
    return french() ? "Le jeu n'a pas pu etre telecharge :\n" : "The game could not be downloaded:\n";
}

std::string startMessage() {
    return french() ? "Impossible de lancer le jeu :\n" : "Could not start the game:\n";
}

// The executable a self-update replaced, no longer running by now, and
// downloads of self-updates that were killed.
void removePreviousExecutable() {
    // When the own path cannot be had, the clean-up is skipped without a word and the run goes on.
    auto own = ownPath();
    if (own) removeSelfUpdateLeftovers(*own);
}

// The version document, asking the player to retry while it cannot be had.
Result<versionInfo> fetchInfoOrAsk() {
    // There is no limit on the tries: any answer but Retry hands back the failed result, on which
    // launch() ends without a second message.
    for (;;) {
        auto info = fetchInfo();
        logLine(info ? "version.json: launcher " + info->Version : "version.json: not fetched, " + info.error().text);
        if (info) return info;
        if (box(serverMessage(), retryCancelWarning) != idRetry) return info;
    }
}

bool selfUpdateWanted() {
    auto skip = getEnv("TAVRINE_NO_UPDATE");
    // Any non-empty value turns the self-update off, even "0".
    return !skip || skip->empty();
}

// Support asks a player to start "Tavrine.exe --verify" to have every file
// of the game checked and put right.
bool verifyWanted() {
    const std::vector<std::string> args = ownArguments();
    return std::find(args.begin(), args.end(), "--verify") != args.end();
}

std::vector<std::string> gameArguments(const std::string& gameDir) {
    // serverBase, appKey and launcherVersion are plain C strings, so each prefix is made a
    // std::string first for + to join them.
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
    // The log masks the application key in the arguments.
    logLine("game: starting " + windowsCommandLine(options.program, options.args));
    auto started = startProcess(options);
    if (!started) return started.error();
    logLine("game: started");
    return {};
}

// The run's first line: what support asks first.
void logStart() {
    openLog(joinPath(appDir(), "launcher.log"), {appKey});
    logLine(std::string("start: launcher ") + launcherVersion + ", server " + serverBase + ", " +
            (updateKey[0] != '\0' ? "signed" : "unsigned") + ", " + systemVersion() + ", language " +
            (french() ? "fr" : "en"));
}

// The launch sequence proper; runLauncher logs around it.
void launch() {
    removePreviousExecutable();
    auto info = fetchInfoOrAsk();
    if (!info) return;
    // The variable is looked at first, so setting it keeps selfUpdate from being called. A true
    // result ends the run before the manifest is fetched or the game touched.
    if (selfUpdateWanted() && selfUpdate(*info)) return;
    auto game = fetchManifest();
    logLine(game ? "game/manifest.json: game " + game->Version : "game/manifest.json: not fetched, " + game.error().text);
    // Unlike the version document, the manifest is asked for once, with no retry offered.
    if (!game) {
        box(manifestMessage(), okWarning);
        return;
    }
    auto gameDir = ensureGame(*game, verifyWanted() ? checkMode::full : checkMode::quick);
    if (!gameDir) {
        box(installMessage() + gameDir.error().text, okError);
        return;
    }
    // Placed after ensureGame so that a failed installation does not get this far.
    desktopShortcut();
    auto started = startGame(*gameDir, game->Exe);
    if (!started) box(startMessage() + started.error().text, okError);
}

}  // namespace

std::string windowMode() {
    auto text = readWholeFile(joinPath(appDir(), "window.txt"));
    // The comparison heeds case: "windowed" followed by a line break counts, "Windowed" gives
    // fullscreen, as does a file that cannot be read.
    if (text && trimUnicodeSpace(*text) == "windowed") return "windowed";
    return "fullscreen";
}

int box(const std::string& text, unsigned style) {
    logLine("message: " + text);
    int answer = messageBox(text, "Tavrine", style);
    logLine("message answered " + std::to_string(answer) + (answer == idRetry ? " (retry)" : ""));
    return answer;
}

void runLauncher() {
    // Taken before the log opens and from the monotonic clock, so setting the system clock does
    // not distort the figure. Time spent waiting for the player to answer a box is included.
    const auto began = monoNow();
    logStart();
    launch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(monoNow() - began);
    logLine("end after " + std::to_string(ms.count()) + " ms");
    closeLog();
}
