/*
 * Checks where appDir puts its folder and when it creates it, then which locale names count as
 * French. The folder tests point LocalAppData at a fresh temporary folder, call appDir, and
 * compare both the returned path and what is on disk.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cmd/tavrine-desktop/appdir.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/unit/tempdir.h"
#include "tests/unit/testenv.h"

namespace {

// The variable that the system's temporary folder comes from first.
const char* const tempVariable = pathSeparator == '\\' ? "TMP" : "TMPDIR";

TEST(AppDir, UnderLocalAppDataAndCreated) {
    std::string base = makeTempDir();
    std::string expected = joinPath(base, "Tavrine");
    // A trailing separator must not be doubled; by the second round the folder already exists.
    for (const std::string& value : {base, base + pathSeparator}) {
        scopedEnv local("LocalAppData", value);
        EXPECT_EQ(appDir(), expected) << "LocalAppData=" << value;
        EXPECT_TRUE(isDirectory(expected));
    }
}

TEST(AppDir, MadeAgainAfterDeletionWithItsParents) {
    std::string base = joinPath(makeTempDir(), "not/yet");
    scopedEnv local("LocalAppData", base);
    std::string dir = appDir();
    ASSERT_TRUE(isDirectory(dir));
    // Deleting between the calls shows that a path remembered from the first is not enough: the
    // folder must be created again.
    ASSERT_TRUE(removeTree(dir).ok());
    ASSERT_FALSE(pathExists(dir));
    EXPECT_EQ(appDir(), dir);
    EXPECT_TRUE(isDirectory(dir));
}

TEST(AppDir, TemporaryFolderWhenLocalAppDataIsEmptyOrUnset) {
    std::string temp = makeTempDir();
    scopedEnv tempVar(tempVariable, temp + pathSeparator);
    // An empty value must count as unset, so both rounds end in the temporary folder.
    for (const std::optional<std::string>& value : {std::optional<std::string>(""),
                                                     std::optional<std::string>()}) {
        scopedEnv local("LocalAppData", value);
        EXPECT_EQ(appDir(), joinPath(temp, "Tavrine")) << (value ? "empty" : "unset");
        EXPECT_TRUE(isDirectory(joinPath(temp, "Tavrine")));
    }
}

TEST(AppDir, GivesThePathEvenWhenAFileIsInTheWay) {
    std::string base = makeTempDir();
    // A file of that name keeps the folder from being created, yet the path still comes back.
    ASSERT_TRUE(writeWholeFile(joinPath(base, "Tavrine"), "in the way").ok());
    scopedEnv local("LocalAppData", base);
    EXPECT_EQ(appDir(), joinPath(base, "Tavrine"));
    EXPECT_FALSE(isDirectory(joinPath(base, "Tavrine")));
}

TEST(French, FirstTwoBytesExactlyFrOrFR) {
    for (const char* name : {"fr-FR", "fr", "FR-x", "fr-CA", "fr_FR.UTF-8"}) {
        EXPECT_TRUE(isFrenchLocale(name)) << name;
    }
    // Mixed case fails, as do names under two bytes and a leading space.
    for (const char* name : {"f", "", "Fr-fr", "fR", "en-FR", "en-US", " fr"}) {
        EXPECT_FALSE(isFrenchLocale(name)) << name;
    }
}

}  // namespace
