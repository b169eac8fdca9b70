// Brings the installed game to a version the way the launcher does, for the
// patch benchmark:
//   patch_driver BASE VERSION PACK SIZE SHA256 [FILES FILES_SHA256]
// BASE is the server base ("https://host:port/path/"). The data directory is
// the launcher's own (appDir()): the script points it at a folder of its own
// through LocalAppData. With FILES (the file index, served as "game/" + FILES)
// and its digest, an installed game of another version is patched; without
// them the pack is downloaded and extracted whole. The run's log goes to the
// launcher's own log file, so that a benchmark can show what a patch did.
#include <cstdio>
#include <cstdlib>

#include "cmd/tavrine-desktop/appdir.h"
#include "install/ensure_game.h"
#include "platform/log.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
    if (argc != 6 && argc != 8) {
        std::fprintf(stderr, "usage: %s BASE VERSION PACK SIZE SHA256 [FILES FILES_SHA256]\n", argv[0]);
        return 2;
    }
    manifest m{.Version = argv[2], .Pack = argv[3], .SHA256 = argv[5], .Size = std::atoll(argv[4]), .Exe = "x",
               .Files = argc == 8 ? argv[6] : "", .FilesSHA256 = argc == 8 ? argv[7] : ""};
    openLog(joinPath(appDir(), "launcher.log"), {});
    Result<std::string> game = ensureGameFrom(argv[1], m);
    if (!game) {
        std::fprintf(stderr, "update: %s\n", game.error().text.c_str());
        return 1;
    }
    return 0;
}
