/*
 * Runs tables of input and expected text through the functions that clean, join and take the
 * parent of a path. The Windows and POSIX variants are called by name, so both sets of rules are
 * checked whichever platform runs the tests. The last test alone goes through the platform-neutral
 * functions and picks its expected text by the build's separator.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/paths.h"

namespace {

// Also serves the parent tests, where out is the expected parent.
struct cleanCase {
    std::string in, out;
};
struct joinCase {
    std::string dir, name, out;
};

// The volume stays apart from the rest, and ".." stops only at a root. "C:\a\..\..\b" drops the
// surplus ".." and gives "C:\b", while "C:a\..\..\b" has no root after its drive and keeps it as
// "C:..\b".
TEST(Paths, CleansWindowsPaths) {
    const std::vector<cleanCase> cases = {
        {"", "."},
        {".", "."},
        {"a\\b\\c", "a\\b\\c"},
        {"a/b//c\\\\d", "a\\b\\c\\d"},
        {"a\\.\\b\\.", "a\\b"},
        {"a\\b\\..\\c", "a\\c"},
        {"a\\..", "."},
        {"..\\a", "..\\a"},
        {"a\\..\\..\\b", "..\\b"},
        {"..\\..", "..\\.."},
        {"a\\b\\", "a\\b"},
        {"\\", "\\"},
        {"\\..\\a", "\\a"},
        {"C:", "C:."},
        {"C:\\", "C:\\"},
        {"c:/", "c:\\"},
        {"C:\\..", "C:\\"},
        {"C:\\a\\..\\..\\b", "C:\\b"},
        {"C:a\\..\\..\\b", "C:..\\b"},
        {"C:\\d\\game.new\\..\\game.new\\x", "C:\\d\\game.new\\x"},
        {"C:\\d\\game.new\\..\\..\\..\\x", "C:\\x"},
        {"\\\\server\\share", "\\\\server\\share"},
        {"\\\\server\\share\\", "\\\\server\\share\\"},
        {"//server/share/a/../..", "\\\\server\\share\\"},
        {"\\\\server\\share\\..\\x", "\\\\server\\share\\x"},
        {"\\\\server", "\\server"},
        {"\\\\?\\C:\\a\\..\\..", "\\\\?\\C:\\"},
        {"\\\\?\\UNC\\server\\share\\..\\x", "\\\\?\\UNC\\server\\share\\x"},
        // A relative part with a colon must not turn into a drive.
        {"a\\..\\c:\\x", ".\\c:\\x"},
    };
    for (const cleanCase& c : cases) {
        EXPECT_EQ(cleanWindowsPath(c.in), c.out) << "in: " << c.in;
    }
}

// The name counts as relative even when it looks absolute, so "D:\x" lands below "C:\d". The
// joined text is cleaned as a whole: from "C:\d\game.new", four ".." need two to reach the root,
// the other two vanish, and "C:\x" remains.
TEST(Paths, JoinsWindowsPaths) {
    const std::vector<joinCase> cases = {
        {"C:\\d", "game", "C:\\d\\game"},
        {"C:\\d\\", "game", "C:\\d\\game"},
        {"C:\\", "Tavrine", "C:\\Tavrine"},
        {"C:\\d\\game.new", "..\\game.new\\x", "C:\\d\\game.new\\x"},
        {"C:\\d\\game.new", "..\\game\\x", "C:\\d\\game\\x"},
        {"C:\\d\\game.new", "..\\..\\..\\..\\x", "C:\\x"},
        {"C:\\d\\game.new", "a/b/./c", "C:\\d\\game.new\\a\\b\\c"},
        {"C:\\d", "\\\\server\\share", "C:\\d\\server\\share"},
        {"C:\\d", "D:\\x", "C:\\d\\D:\\x"},
        {"\\\\server\\share", "..\\x", "\\\\server\\share\\x"},
        {"", "x", "x"},
        {"C:\\d", "", "C:\\d"},
    };
    for (const joinCase& c : cases) {
        EXPECT_EQ(joinWindowsPath(c.dir, c.name), c.out) << c.dir << " + " << c.name;
    }
}

// A backslash is an ordinary character here, so "a\b" passes through unchanged.
TEST(Paths, CleansAndJoinsPosixPaths) {
    const std::vector<cleanCase> cleans = {
        {"", "."},         {"a//b/./c/", "a/b/c"}, {"/a/../../b", "/b"},
        {"../a/..", ".."}, {"a/../..", ".."},      {"//", "/"},
        {"a\\b", "a\\b"},  {"/..", "/"},
    };
    for (const cleanCase& c : cleans) EXPECT_EQ(cleanPosixPath(c.in), c.out) << "in: " << c.in;

    const std::vector<joinCase> joins = {
        {"/d", "game", "/d/game"},
        {"/d/", "game", "/d/game"},
        {"/d/game.new", "../game.new/x", "/d/game.new/x"},
        {"/d/game.new", "../../../x", "/x"},
        {"/", "Tavrine", "/Tavrine"},
        {"", "x", "x"},
    };
    for (const joinCase& c : joins) {
        EXPECT_EQ(joinPosixPath(c.dir, c.name), c.out) << c.dir << " + " << c.name;
    }
}

// A trailing separator does not count as a level: "C:\a\b\" has the parent "C:\a". A root is its
// own parent, so a loop climbing upwards must stop when the path no longer changes.
TEST(Paths, ParentKeepsRootsAndVolumes) {
    const std::vector<cleanCase> windows = {
        {"C:\\a\\b", "C:\\a"},
        {"C:\\a", "C:\\"},
        {"C:\\", "C:\\"},
        {"C:\\a\\b\\", "C:\\a"},
        {"\\\\server\\share\\a", "\\\\server\\share\\"},
        {"\\\\server\\share", "\\\\server\\share"},
        {"\\a", "\\"},
        {"a", "."},
        {"C:a", "C:."},
        {"a\\b", "a"},
    };
    for (const cleanCase& c : windows) EXPECT_EQ(parentWindowsPath(c.in), c.out) << c.in;

    const std::vector<cleanCase> posix = {
        {"/a/b", "/a"}, {"/a", "/"}, {"/", "/"}, {"a", "."}, {"a/b/", "a"},
    };
    for (const cleanCase& c : posix) EXPECT_EQ(parentPosixPath(c.in), c.out) << c.in;
}

TEST(Paths, PlatformFormFollowsTheSeparator) {
    // The one place where the expected text depends on the platform running the test.
    bool windows = pathSeparator == '\\';
    EXPECT_EQ(joinPath("d", "x"), windows ? "d\\x" : "d/x");
    EXPECT_EQ(cleanPath("a/./b"), windows ? "a\\b" : "a/b");
    EXPECT_EQ(parentPath(windows ? "C:\\a" : "/a"), windows ? "C:\\" : "/");
}

}  // namespace
