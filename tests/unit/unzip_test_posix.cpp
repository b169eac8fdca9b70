// The POSIX test host runs the programs it unpacks: entries made on Unix with
// the owner-execute bit become executable files, and nothing else does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "install/unzip.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/unit/tempdir.h"
#include "tests/unit/zip_writer.h"

namespace {

bool executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

TEST(UnzipPosix, OwnerExecuteBitOfUnixEntriesMakesPrograms) {
    std::string work = makeTempDir();
    std::string pack = joinPath(work, "pack.zip");
    std::string target = joinPath(work, "game");
    constexpr uint32_t regular = 0100000u;
    ASSERT_TRUE(writeWholeFile(pack, zipBytes({
        {.name = "game", .content = "#!/bin/sh\n", .externalAttributes = (regular | 0755) << 16},
        {.name = "data.txt", .content = "d", .externalAttributes = (regular | 0644) << 16},
        {.name = "dos.exe", .content = "MZ", .hostSystem = 0, .externalAttributes = 0100 << 16},
    })).ok());
    progress p;
    p.file = joinPath(work, "progress.txt");
    ASSERT_TRUE(unzip(pack, target, p).ok());
    EXPECT_TRUE(executable(joinPath(target, "game")));
    EXPECT_FALSE(executable(joinPath(target, "data.txt")));
    EXPECT_FALSE(executable(joinPath(target, "dos.exe")));
}

}  // namespace
