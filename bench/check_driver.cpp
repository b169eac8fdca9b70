// Checks the installed game against its kept file index the way the launcher
// does at a start, for the patch benchmark:
//   check_driver quick|full BASE PACK SIZE FILES FILES_SHA256
// quick: every entry of the index looked at, the missing ones fetched from
// BASE + "game/" + PACK by range and put in place; full: every file hashed
// as --verify does, what differs fetched. The data directory is the
// launcher's own (appDir()), its "game.files" the kept index: the script
// points it at a folder of its own through LocalAppData. Prints the check's
// own time, "check N us", without the process's start and end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cmd/tavrine-desktop/appdir.h"
#include "install/game_check.h"
#include "platform/log.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
    const std::string_view mode = argc == 7 ? argv[1] : "";
    if (mode != "quick" && mode != "full") {
        std::fprintf(stderr, "usage: %s quick|full BASE PACK SIZE FILES FILES_SHA256\n", argv[0]);
        return 2;
    }
    manifest m{.Version = "1", .Pack = argv[3], .SHA256 = "", .Size = std::atoll(argv[4]), .Exe = "x", .Files = argv[5],
               .FilesSHA256 = argv[6]};
    openLog(joinPath(appDir(), "launcher.log"), {});
    const auto began = std::chrono::steady_clock::now();
    checkGame(argv[2], m, joinPath(appDir(), "game"), mode == "quick" ? checkMode::quick : checkMode::full);
    const auto took = std::chrono::steady_clock::now() - began;
    std::printf("check %lld us\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    return 0;
}
