// The extraction's text follows the language asked at each report; the
// POSIX locale comes from the environment, so a test can switch it.
#include <gtest/gtest.h>

#include "install/unzip.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/unit/tempdir.h"
#include "tests/unit/testenv.h"
#include "tests/unit/zip_writer.h"

TEST(unzipLanguage, reportsInFrenchUnderAFrenchLocale) {
    const std::string dir = makeTempDir();
    const std::string pack = joinPath(dir, "pack.zip");
    ASSERT_TRUE(writeWholeFile(pack, zipBytes({{.name = "a.bin", .content = "a"}})).ok());
    progress p;
    p.file = joinPath(dir, "progress.txt");
    {
        scopedEnv french("LC_ALL", "fr_FR.UTF-8");
        ASSERT_TRUE(unzip(pack, joinPath(dir, "fr"), p).ok());
        EXPECT_EQ(readWholeFile(p.file).value(), "100|Installation");
    }
    scopedEnv english("LC_ALL", "en_GB.UTF-8");
    ASSERT_TRUE(unzip(pack, joinPath(dir, "en"), p).ok());
    EXPECT_EQ(readWholeFile(p.file).value(), "100|Installing");
}
