#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/unit/tempdir.h"

namespace {

// A link inside the tree goes as a link; what it points at stays.
TEST(Files, RemoveTreeDoesNotFollowLinks) {
    std::string dir = makeTempDir();
    std::string outside = joinPath(dir, "outside");
    ASSERT_TRUE(makeDirs(outside).ok());
    ASSERT_TRUE(writeWholeFile(joinPath(outside, "keep.txt"), "keep").ok());
    std::string tree = joinPath(dir, "tree");
    ASSERT_TRUE(makeDirs(tree).ok());
    ASSERT_EQ(symlink(outside.c_str(), joinPath(tree, "dirlink").c_str()), 0);
    ASSERT_EQ(symlink(joinPath(outside, "keep.txt").c_str(), joinPath(tree, "filelink").c_str()), 0);
    std::string rootLink = joinPath(dir, "rootlink");
    ASSERT_EQ(symlink(outside.c_str(), rootLink.c_str()), 0);

    ASSERT_TRUE(removeTree(tree).ok());
    ASSERT_TRUE(removeTree(rootLink).ok());
    EXPECT_FALSE(pathExists(tree));
    EXPECT_FALSE(pathExists(rootLink));
    EXPECT_EQ(*readWholeFile(joinPath(outside, "keep.txt")), "keep");
}

}  // namespace
