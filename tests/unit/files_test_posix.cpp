#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/unit/tempdir.h"

namespace {

// Waits (up to 30 s) until the kernel lists a process blocked on a flock of
// the file with this inode ("-> FLOCK" in /proc/locks).
bool lockWaiterOn(ino_t inode) {
    const std::string inodeField = ":" + std::to_string(inode) + " ";
    for (auto end = monoNow() + std::chrono::seconds(30); monoNow() < end;) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);) {
            bool waiting = line.find("-> FLOCK") != std::string::npos;
            if (waiting && line.find(inodeField) != std::string::npos) return true;
        }
        sleepFor(std::chrono::milliseconds(5));
    }
    return false;
}

// A sweep locks the file between the writer's open and its lock, and removes
// the name: the writer waits for that lock, then makes the file again rather
// than fill one nobody can find.
TEST(Files, HeldOpenMakesTheFileAgainWhenASweepTookIt) {
    std::string path = joinPath(makeTempDir(), "download");
    ASSERT_TRUE(writeWholeFile(path, "left").ok());
    int sweep = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(sweep, 0);
    ASSERT_EQ(flock(sweep, LOCK_EX), 0);
    struct stat swept;
    ASSERT_EQ(fstat(sweep, &swept), 0);

    Result<file> writer = Error{"not opened"};
    std::thread opening([&] { writer = openFile(path, openMode::truncateHeld); });
    EXPECT_TRUE(lockWaiterOn(swept.st_ino)) << "the writer never waited for the lock";
    EXPECT_EQ(unlink(path.c_str()), 0);
    close(sweep);
    opening.join();

    ASSERT_TRUE(writer.ok()) << writer.error().text;
    ASSERT_TRUE(writeAll(*writer, "fresh", 5).ok());
    Result<std::string> named = readWholeFile(path);
    ASSERT_TRUE(named.ok()) << "nothing at the name: " << named.error().text;
    EXPECT_EQ(*named, "fresh");
    EXPECT_FALSE(removeFileUnlessHeld(path).ok()) << "the file made again is not held";
}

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
