// Extracts a pack the way the launcher does, for the extraction benchmark:
//   unzip_driver PACK TARGET PROGRESS_FILE
#include <cstdio>

#include "install/unzip.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: unzip_driver PACK TARGET PROGRESS_FILE\n");
        return 2;
    }
    progress window;
    window.file = argv[3];
    Status done = unzip(argv[1], argv[2], window);
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().text.c_str());
        return 1;
    }
    return 0;
}
