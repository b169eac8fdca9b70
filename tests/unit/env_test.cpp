#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/unit/tempdir.h"
#include "tests/unit/testenv.h"

namespace {

const char* const tempVariable = pathSeparator == '\\' ? "TMP" : "TMPDIR";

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

}  // namespace
