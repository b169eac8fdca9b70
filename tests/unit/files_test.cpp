/*
 * Runs the file layer against a real file system, in directories from makeTempDir. Most tests
 * change something through a handle or a path call and then look at the result by path, so they
 * check what reached the file and not what a handle remembers. Failing calls are checked for a
 * one-line error text and for leaving the existing entries as they were. One test runs two writers
 * at once and joins them before it reads the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/unit/tempdir.h"

namespace {

// Reads from the handle's current position until a read gives 0 bytes, which marks the end. A
// failed read is recorded as a test failure and also ends the loop, so the caller gets what came
// before it.
std::string readAll(file& f) {
    std::string out;
    char buf[7];  // small, so reads come in pieces
    for (;;) {
        Result<size_t> n = readSome(f, buf, sizeof buf);
        EXPECT_TRUE(n.ok()) << n.error().text;
        if (!n || *n == 0) return out;
        out.append(buf, *n);
    }
}

void expectOneLineError(const Error& e) {
    EXPECT_FALSE(e.text.empty());
    EXPECT_EQ(e.text.find_first_of("\r\n"), std::string::npos) << e.text;
}

TEST(Files, WholeFilesAndOpenModes) {
    std::string path = joinPath(makeTempDir(), "f.txt");
    ASSERT_TRUE(writeWholeFile(path, "first content").ok());
    ASSERT_TRUE(writeWholeFile(path, "second").ok());  // truncates
    Result<std::string> read = readWholeFile(path);
    ASSERT_TRUE(read.ok()) << read.error().text;
    EXPECT_EQ(*read, "second");

    Result<file> appending = openFile(path, openMode::append);
    ASSERT_TRUE(appending.ok()) << appending.error().text;
    ASSERT_TRUE(writeAll(*appending, "+more", 5).ok());
    ASSERT_TRUE(closeFile(*appending).ok());
    // The 5 appended bytes follow the 6 of "second", which makes 11.
    EXPECT_EQ(*readWholeFile(path), "second+more");
    EXPECT_EQ(*fileSize(path), 11);

    Result<file> truncating = openFile(path, openMode::truncate);
    ASSERT_TRUE(truncating.ok());
    // This read must succeed and not merely give nothing, so the truncate mode has to open the
    // file for reading as well as writing.
    EXPECT_EQ(readAll(*truncating), "");
    ASSERT_TRUE(closeFile(*truncating).ok());
    EXPECT_EQ(*fileSize(path), 0);

    std::string fresh = joinPath(parentPath(path), "appended-new");
    // Append mode has to create a file that is not there yet.
    Result<file> created = openFile(fresh, openMode::append);
    ASSERT_TRUE(created.ok()) << created.error().text;
    ASSERT_TRUE(writeAll(*created, "x", 1).ok());
    // The handle is dropped without closeFile, and the byte must still be in the file: writeAll
    // may not leave data waiting for a close.
    created->handle.reset();
    EXPECT_EQ(*readWholeFile(fresh), "x");
}

// A writer's file stays whole while it is held: the removal that respects
// it fails at once (no patient retries) and the writes go on; once closed,
// the file goes like any other. Opening it held truncates as truncate does.
// Two launchers append to one log: each through its own handle, lines of
// different lengths, so an append placed at a stale end would show as a
// line cut short or run into another.
TEST(Files, AppendsThroughTwoHandlesStayWhole) {
    const std::string path = joinPath(makeTempDir(), "log.txt");
    // The lines are 41 and 301 bytes long and share no letter, so a cut or mixed line equals
    // neither of them.
    const std::vector<std::string> lines = {std::string(40, 'a') + "\n", std::string(300, 'b') + "\n"};
    constexpr int perWriter = 2000;
    auto writer = [&](const std::string& line) {
        Result<file> f = openFile(path, openMode::append);
        // ASSERT leaves only the lambda, not the test. A writer that fails stops early, and its
        // count below comes out short.
        ASSERT_TRUE(f.ok()) << f.error().text;
        for (int i = 0; i < perWriter; ++i) ASSERT_TRUE(appendWhole(*f, line.data(), line.size()).ok());
    };
    // One writer runs on its own thread and the other on the test's. Either may be the one that
    // creates the file, and the join must come before the read or lines could still be on their
    // way.
    std::thread other(writer, lines[1]);
    writer(lines[0]);
    other.join();
    Result<std::string> text = readWholeFile(path);
    ASSERT_TRUE(text.ok()) << text.error().text;
    int counts[2] = {0, 0};
    size_t start = 0;
    for (size_t end = text->find('\n'); end != std::string::npos; end = text->find('\n', start)) {
        const std::string line = text->substr(start, end + 1 - start);
        ASSERT_TRUE(line == lines[0] || line == lines[1]) << "a line not whole at byte " << start;
        // The comparison serves as the index: 0 for the short line, 1 for the long one.
        ++counts[line == lines[1]];
        start = end + 1;
    }
    // start equals the size only if the file ends in a newline, so this catches a last piece that
    // the loop never looks at.
    EXPECT_EQ(start, text->size());
    EXPECT_EQ(counts[0], perWriter);
    EXPECT_EQ(counts[1], perWriter);
}

TEST(Files, HeldFileIsRemovedOnlyOnceClosed) {
    std::string path = joinPath(makeTempDir(), "held.bin");
    ASSERT_TRUE(writeWholeFile(path, "earlier content").ok());
    Result<file> writer = openFile(path, openMode::truncateHeld);
    ASSERT_TRUE(writer.ok()) << writer.error().text;
    EXPECT_EQ(*fileSize(path), 0);
    ASSERT_TRUE(writeAll(*writer, "first", 5).ok());

    const auto before = monoNow();
    Status refused = removeFileUnlessHeld(path);
    EXPECT_LT(monoNow() - before, std::chrono::seconds(1)) << "the removal waited for the writer";
    ASSERT_FALSE(refused.ok()) << "a held file was removed";
    expectOneLineError(refused.error());
    // The refused removal must leave the open handle usable and its position unchanged: 5 bytes
    // and then 7 give "first second".
    ASSERT_TRUE(writeAll(*writer, " second", 7).ok());
    ASSERT_TRUE(closeFile(*writer).ok());
    EXPECT_EQ(*readWholeFile(path), "first second");

    // The same call that was refused above now succeeds, so closing the handle is what ends the
    // hold.
    Status removed = removeFileUnlessHeld(path);
    EXPECT_TRUE(removed.ok()) << removed.error().text;
    EXPECT_FALSE(pathExists(path));
}

TEST(Files, MissingEntriesGiveOneLineErrors) {
    std::string dir = makeTempDir();
    std::string missing = joinPath(dir, "missing");
    EXPECT_FALSE(pathExists(missing));
    EXPECT_FALSE(isDirectory(missing));
    Result<file> opened = openFile(missing, openMode::read);
    ASSERT_FALSE(opened.ok());
    expectOneLineError(opened.error());
    ASSERT_FALSE(fileSize(missing).ok());
    // The operations run a second time to get at their error. That works only because a failed
    // call leaves the name missing.
    expectOneLineError(fileSize(missing).error());
    ASSERT_FALSE(readWholeFile(missing).ok());
    ASSERT_FALSE(removeFile(missing).ok());
    expectOneLineError(removeFile(missing).error());
    ASSERT_FALSE(renamePath(missing, joinPath(dir, "other")).ok());
    // The parent directory is missing here: writing a file must not create directories on the way.
    ASSERT_FALSE(writeWholeFile(joinPath(missing, "x"), "data").ok());
    ASSERT_FALSE(listDirectory(missing).ok());
    expectOneLineError(listDirectory(missing).error());
    ASSERT_FALSE(freeDiskSpace(missing).ok());
    expectOneLineError(freeDiskSpace(missing).error());
}

TEST(Files, ListDirectoryGivesTheNamesInside) {
    std::string dir = makeTempDir();
    ASSERT_TRUE(listDirectory(dir).ok());
    // An empty directory is a success with no names, so the "." and ".." entries must be left out.
    EXPECT_TRUE(listDirectory(dir)->empty());
    ASSERT_TRUE(writeWholeFile(joinPath(dir, "a.txt"), "a").ok());
    ASSERT_TRUE(makeDirs(joinPath(dir, "sub/inner")).ok());
    Result<std::vector<std::string>> names = listDirectory(dir);
    ASSERT_TRUE(names.ok()) << names.error().text;
    // Directories are listed in no promised order, so the names are sorted before the comparison.
    // "inner" must not appear, as only one level is listed.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"a.txt", "sub"}));
}

TEST(Files, ReadAtLeavesThePositionAlone) {
    std::string path = joinPath(makeTempDir(), "data");
    ASSERT_TRUE(writeWholeFile(path, "0123456789abcdef").ok());
    Result<file> f = openFile(path, openMode::read);
    ASSERT_TRUE(f.ok());
    char buf[16];
    // The position is now 3. The read at offset 10 must not move it, so the next readSome goes on
    // with "3456" and not with what follows "abcd".
    ASSERT_EQ(*readSome(*f, buf, 3), 3u);
    ASSERT_EQ(*readAt(*f, 10, buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    ASSERT_EQ(*readSome(*f, buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "3456");
    // The file has 16 bytes: from 14 only 2 are left, and from 16 none. Both are successes, since
    // a short count is how readAt tells the end.
    EXPECT_EQ(*readAt(*f, 14, buf, 16), 2u);
    EXPECT_EQ(*readAt(*f, 16, buf, 16), 0u);
    // An offset beyond 4 GiB must not wrap to a small one.
    Result<size_t> far = readAt(*f, (uint64_t{1} << 32) + 2, buf, 4);
    // Cut to 32 bits the offset would be 2, and the read would give 4 bytes instead of 0.
    ASSERT_TRUE(far.ok()) << far.error().text;
    EXPECT_EQ(*far, 0u);
}

TEST(Files, RenameReplacesFilesAndMovesDirectories) {
    std::string dir = makeTempDir();
    std::string a = joinPath(dir, "a"), b = joinPath(dir, "b");
    ASSERT_TRUE(writeWholeFile(a, "new").ok());
    ASSERT_TRUE(writeWholeFile(b, "old").ok());
    // The target exists with other content, and the rename must replace it without a removal
    // first.
    ASSERT_TRUE(renamePath(a, b).ok());
    EXPECT_FALSE(pathExists(a));
    EXPECT_EQ(*readWholeFile(b), "new");

    std::string game = joinPath(dir, "game"), staged = joinPath(dir, "game.new");
    ASSERT_TRUE(makeDirs(joinPath(staged, "project")).ok());
    ASSERT_TRUE(writeWholeFile(joinPath(staged, "project/p.txt"), "p").ok());
    // Here the target name is free, and the directory moves with all that is below it.
    Status moved = renamePath(staged, game);
    ASSERT_TRUE(moved.ok()) << moved.error().text;
    EXPECT_FALSE(pathExists(staged));
    EXPECT_EQ(*readWholeFile(joinPath(game, "project/p.txt")), "p");
}

TEST(Files, MakeDirsCreatesParentsAndRefusesAFileInTheWay) {
    std::string dir = makeTempDir();
    std::string deep = joinPath(dir, "a/b/c");
    ASSERT_TRUE(makeDirs(deep).ok());
    EXPECT_TRUE(isDirectory(deep));
    EXPECT_TRUE(makeDirs(deep).ok());
    // A directory that exists already is a success for makeDirs, with or without a trailing
    // separator, while makeDir below fails on it.
    EXPECT_TRUE(makeDirs(deep + pathSeparator).ok());
    EXPECT_FALSE(makeDir(deep).ok());

    std::string blocker = joinPath(dir, "file");
    ASSERT_TRUE(writeWholeFile(blocker, "x").ok());
    // A file is no directory, whether it stands at the path itself or above it. Both calls must
    // fail and leave the file in place.
    Status overFile = makeDirs(blocker);
    ASSERT_FALSE(overFile.ok());
    expectOneLineError(overFile.error());
    EXPECT_FALSE(makeDirs(joinPath(blocker, "below")).ok());
    EXPECT_TRUE(pathExists(blocker));
    EXPECT_FALSE(isDirectory(blocker));
}

TEST(Files, RemoveTreeDeletesEverythingBelow) {
    std::string dir = makeTempDir();
    std::string tree = joinPath(dir, "tree");
    ASSERT_TRUE(makeDirs(joinPath(tree, "x/y/z")).ok());
    ASSERT_TRUE(makeDirs(joinPath(tree, "empty")).ok());
    // Each level gets a file, and "empty" has none. A directory can be removed only once it is
    // empty, so the removal has to work from the bottom up.
    for (const char* name : {"top", "x/one", "x/y/two", "x/y/z/three"}) {
        ASSERT_TRUE(writeWholeFile(joinPath(tree, name), name).ok());
    }
    Status removed = removeTree(tree);
    ASSERT_TRUE(removed.ok()) << removed.error().text;
    EXPECT_FALSE(pathExists(tree));
    EXPECT_TRUE(isDirectory(dir));

    EXPECT_TRUE(removeTree(tree).ok()) << "a missing tree is no error";
    std::string single = joinPath(dir, "single");
    ASSERT_TRUE(writeWholeFile(single, "s").ok());
    // The root may be a plain file as well as a directory.
    EXPECT_TRUE(removeTree(single).ok());
    EXPECT_FALSE(pathExists(single));
}

// Deep nesting past 260 characters and names that Windows reserves for
// devices are plain files through the long-path form.
TEST(Files, LongPathsAndDeviceNamesAreOrdinary) {
    std::string dir = makeTempDir();
    std::string deep = joinPath(dir, "tree");
    // Eight names of 40 characters with their separators add 328, so the path passes 260 however
    // short the temporary directory is, while each single name stays short.
    for (int i = 0; i < 8; ++i) deep = joinPath(deep, std::string(40, static_cast<char>('a' + i)));
    ASSERT_GT(deep.size(), 260u);
    ASSERT_TRUE(makeDirs(deep).ok());
    const std::vector<std::string> names = {"long.bin", "CON", "aux.txt", "NUL", "com1.log"};
    for (const std::string& name : names) {
        std::string path = joinPath(deep, name);
        Status written = writeWholeFile(path, "content of " + name);
        ASSERT_TRUE(written.ok()) << name << ": " << written.error().text;
        // "content of " is 11 bytes, so the file named CON holds 14. A device would not give such
        // a size back.
        EXPECT_EQ(*fileSize(path), static_cast<int64_t>(11 + name.size())) << name;
        EXPECT_EQ(*readWholeFile(path), "content of " + name);
    }
    std::string moved = joinPath(deep, "CON.moved");
    ASSERT_TRUE(renamePath(joinPath(deep, "CON"), moved).ok());
    EXPECT_TRUE(pathExists(moved));
    ASSERT_TRUE(removeFile(joinPath(deep, "aux.txt")).ok());
    EXPECT_FALSE(pathExists(joinPath(deep, "aux.txt")));

    // The removal starts from a short path and passes the 260 characters only on its way down,
    // with reserved names still at the bottom.
    Status removed = removeTree(joinPath(dir, "tree"));
    ASSERT_TRUE(removed.ok()) << removed.error().text;
    EXPECT_FALSE(pathExists(joinPath(dir, "tree")));
}

TEST(Files, NonAsciiNames) {
    // Paths are given as UTF-8 bytes, escaped so that the source encoding does not matter. The
    // file name below starts with a four-byte sequence, which needs two units in UTF-16.
    std::string dir = joinPath(makeTempDir(), "d\xC3\xA9j\xC3\xA0 \xE6\xB8\xB8\xE6\x88\x8F");
    ASSERT_TRUE(makeDirs(dir).ok());
    std::string path = joinPath(dir, "\xF0\x9F\x8E\xAE.txt");
    ASSERT_TRUE(writeWholeFile(path, "x").ok());
    EXPECT_TRUE(pathExists(path));
    EXPECT_TRUE(removeTree(dir).ok());
    EXPECT_FALSE(pathExists(dir));
}

}  // namespace
