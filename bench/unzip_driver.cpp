// Extracts a pack the way the launcher does, for the extraction benchmark:
//   unzip_driver [--workers N] PACK TARGET PROGRESS_FILE
// --workers 0 runs the whole extraction on one thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "install/extract_pool.h"
#include "install/unzip.h"

int main(int argc, char** argv) {
    unsigned workers = extractionWorkers();
    if (argc == 6 && std::strcmp(argv[1], "--workers") == 0) {
        workers = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
        argv += 2;
        argc -= 2;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: unzip_driver [--workers N] PACK TARGET PROGRESS_FILE\n");
        return 2;
    }
    progress window;
    window.file = argv[3];
    Status done = unzip(argv[1], argv[2], window, workers);
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().text.c_str());
        return 1;
    }
    return 0;
}
