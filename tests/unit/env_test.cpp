/*
 * Checks how the platform layer reads environment variables, the temp folder, and the program's
 * own path and arguments. For the arguments the test program starts itself: a variable names an
 * output file, the child's static initialiser writes its arguments there and exits, and the parent
 * splits the file and compares.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tests/unit/tempdir.h"
#include "tests/unit/testenv.h"

namespace {

const char* const tempVariable = pathSeparator == '\\' ? "TMP" : "TMPDIR";

// Started as a child by OwnArgumentsAsStarted, this program writes what
// ownArguments() gives, each argument ended by a NUL, and ends before any
// test runs.
const bool ownArgumentsChild = [] {
    // Unset in an ordinary run, which then goes on to its tests.
    std::optional<std::string> out = getEnv("TAVRINE_OWN_ARGS_TO");
    if (!out) return false;
    std::string text;
    // No argument can contain a NUL, so it separates them even when they hold spaces or are empty.
    for (const std::string& arg : ownArguments()) text += arg + '\0';
    std::exit(writeWholeFile(*out, text).ok() ? 0 : 1);
}();

TEST(Env, UnsetDiffersFromEmpty) {
    {
        scopedEnv set("TAVRINE_UNIT_VALUE", "d\xC3\xA9j\xC3\xA0 " + std::string(300, 'v'));
        EXPECT_EQ(getEnv("TAVRINE_UNIT_VALUE"), "d\xC3\xA9j\xC3\xA0 " + std::string(300, 'v'));
    }
    {
        scopedEnv empty("TAVRINE_UNIT_VALUE", "");
        EXPECT_EQ(getEnv("TAVRINE_UNIT_VALUE"), std::optional<std::string>(""));
    }
    scopedEnv unset("TAVRINE_UNIT_VALUE", std::nullopt);
    EXPECT_EQ(getEnv("TAVRINE_UNIT_VALUE"), std::nullopt);
}

TEST(Env, TempFolderLosesItsTrailingSeparatorExceptAtARoot) {
    std::string temp = makeTempDir();
    {
        scopedEnv plain(tempVariable, temp);
        EXPECT_EQ(tempFolder().value(), temp);
    }
    {
        scopedEnv trailing(tempVariable, temp + pathSeparator);
        EXPECT_EQ(tempFolder().value(), temp);
    }
    // The first three characters are the drive's root, as "C:\" from "C:\Temp"; without its
    // separator that would no longer name the root.
    std::string root = pathSeparator == '\\' ? temp.substr(0, 3) : "/";
    scopedEnv atRoot(tempVariable, root);
    EXPECT_EQ(tempFolder().value(), root);
}

TEST(Env, OwnPathIsThisTestProgram) {
    Result<std::string> own = ownPath();
    ASSERT_TRUE(own.ok()) << own.error().text;
    EXPECT_TRUE(pathExists(*own));
    EXPECT_FALSE(isDirectory(*own));
    EXPECT_NE(own->find("tavrine_tests"), std::string::npos) << *own;
}

TEST(Env, OwnArgumentsAsStarted) {
    ASSERT_FALSE(ownArgumentsChild);
    std::string out = joinPath(makeTempDir(), "args");
    scopedEnv target("TAVRINE_OWN_ARGS_TO", out);
    const std::vector<std::string> args = {
        "plain", "with space", "quote\"d", "back\\slash\\", "d\xC3\xA9j\xC3\xA0", "",
    };
    Result<int> exit = runAndWait({.program = ownPath().value(), .args = args});
    ASSERT_TRUE(exit.ok()) << exit.error().text;
    ASSERT_EQ(*exit, 0);
    std::vector<std::string> seen;
    std::string text = readWholeFile(out).value();
    // Each piece runs up to its NUL, so two NULs in a row give an empty argument, as the last one
    // here must.
    for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        seen.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(seen, args);
}

}  // namespace
