// The POSIX test host runs the programs it unpacks: entries made on Unix with
// the owner-execute bit become executable files, and nothing else does. Its
// locale comes from the environment, so a test can switch the language.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "install/unzip.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/unit/tempdir.h"
#include "tests/unit/testenv.h"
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

// The text follows the language asked at each report.
TEST(UnzipPosix, ReportsInFrenchUnderAFrenchLocale) {
    const std::string work = makeTempDir();
    const std::string pack = joinPath(work, "pack.zip");
    ASSERT_TRUE(writeWholeFile(pack, zipBytes({{.name = "a.bin", .content = "a"}})).ok());
    progress p;
    p.file = joinPath(work, "progress.txt");
    {
        scopedEnv french("LC_ALL", "fr_FR.UTF-8");
        ASSERT_TRUE(unzip(pack, joinPath(work, "fr"), p).ok());
        EXPECT_EQ(readWholeFile(p.file).value(), "100|Installation");
    }
    scopedEnv english("LC_ALL", "en_GB.UTF-8");
    ASSERT_TRUE(unzip(pack, joinPath(work, "en"), p).ok());
    EXPECT_EQ(readWholeFile(p.file).value(), "100|Installing");
}

}  // namespace
