// Cuts and hashes an installed game's big files as a patch does before it
// fetches anything, for the chunk benchmark:
//   cut_driver INDEX PACK_SIZE GAME_DIR
// INDEX is the next version's file index (version 2) and PACK_SIZE its pack's
// size; every file of GAME_DIR that an entry with chunks names is read once,
// cut with the index's chunk sizes, each chunk hashed and the whole file
// hashed in the same read as long as its chunks are its entry's, on the
// patch's threads, as a patch reads the installed files of the new
// content's size; the rebuilds are then planned from those cuts. Prints how many of the needed chunks were found on disk.
#include <cstdio>
#include <cstdlib>

#include "install/patch_rebuild.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s INDEX PACK_SIZE GAME_DIR\n", argv[0]);
        return 2;
    }
    Result<fileIndex> index = readFileIndexFile(argv[1], std::strtoull(argv[2], nullptr, 10));
    Result<pathsBelow> paths = index ? entryPaths(index->lines, argv[3]) : index.error();
    if (!paths) {
        std::fprintf(stderr, "cut: %s\n", paths.error().text.c_str());
        return 1;
    }
    std::vector<cutRequest> big;
    digestSet chunks;
    for (size_t i = 0; i < index->lines.size(); ++i) {
        for (const chunkLine& c : index->lines[i].chunks) chunks.insert(c.sha256);
        const std::string path = pathOf(*paths, i);
        if (!index->lines[i].chunks.empty() && pathExists(path)) big.push_back({path, true, index->lines[i].chunks});
    }
    const fileCuts cut = cutFiles(big, index->sizes, chunks);
    contentSources none;  // nothing whole on disk: every file with chunks is rebuilt
    rebuildPlan plan =
        planRebuilds(index->lines, index->sizes, *paths, none, std::string(argv[3]) + ".patch", cut);
    std::printf("cut: %zu files to make, %zu chunks on disk, %zu to fetch\n", plan.lines.size(), plan.reused,
                plan.fetch.size());
    return 0;
}
