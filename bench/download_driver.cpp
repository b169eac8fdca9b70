// Runs one pack download with the launcher's own code, for the benchmark:
//   download_driver BASE PACK SIZE SHA256 DEST
// BASE is the server base ("https://host:port/path/"), the pack is fetched
// from BASE + "game/" + PACK into DEST, resumed from DEST.part and verified.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "install/download.h"
#include "platform/paths.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s BASE PACK SIZE SHA256 DEST\n", argv[0]);
        return 2;
    }
    manifest m{.Version = "bench", .Pack = argv[2], .SHA256 = argv[4], .Size = std::atoll(argv[3]), .Exe = "x",
               .Files = "", .FilesSHA256 = ""};
    std::string dest = argv[5];
    progress p;
    p.file = joinPath(parentPath(dest), "progress.txt");
    Status s = downloadFrom(argv[1], m, dest, p, downloadTuning{});
    if (!s) {
        std::fprintf(stderr, "download: %s\n", s.error().text.c_str());
        return 1;
    }
    return 0;
}
