// Cuts and hashes an installed game's big files as a patch does before it
// fetches anything, for the chunk benchmark:
//   cut_driver INDEX PACK_SIZE GAME_DIR
// INDEX is the next version's file index (version 2) and PACK_SIZE its pack's
// size; every file of GAME_DIR that an entry with chunks names is cut with
// the index's chunk sizes and each chunk hashed, on the patch's threads.
// Prints how many of the needed chunks were found on disk.
#include <cstdio>
#include <cstdlib>

#include "install/patch_rebuild.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s INDEX PACK_SIZE GAME_DIR\n", argv[0]);
        return 2;
    }
    Result<std::string> text = readWholeFile(argv[1]);
    if (!text) {
        std::fprintf(stderr, "cut: %s\n", text.error().text.c_str());
        return 1;
    }
    Result<fileIndex> index = readFileIndex(*text, std::strtoull(argv[2], nullptr, 10));
    Result<pathsBelow> paths = index ? entryPaths(index->lines, argv[3]) : index.error();
    if (!paths) {
        std::fprintf(stderr, "cut: %s\n", paths.error().text.c_str());
        return 1;
    }
    contentSources none;  // nothing whole on disk: every file with chunks is cut
    rebuildPlan plan = planRebuilds(index->lines, index->sizes, *paths, none, std::string(argv[3]) + ".patch");
    std::printf("cut: %zu files to make, %zu chunks on disk, %zu to fetch\n", plan.lines.size(), plan.reused,
                plan.fetch.size());
    return 0;
}
