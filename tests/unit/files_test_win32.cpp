/*
 * Checks the Windows side of the file layer: how widenPath turns a path into the long form, and
 * that removeTree gets past the read-only attribute. The expected results for relative paths are
 * built from the current directory at run time, so the tests do not depend on where they are
 * started.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/utf16.h"
#include "platform/win32.h"
#include "tests/unit/tempdir.h"

namespace {

std::string currentDirectory() {
    wchar_t buf[MAX_PATH];
    // The count excludes the terminator as long as the path fits the buffer, so the current
    // directory must be shorter than MAX_PATH.
    DWORD n = GetCurrentDirectoryW(MAX_PATH, buf);
    return narrow(wideView(buf, n));
}

std::string widened(const std::string& path) {
    Result<std::u16string> wide = widenPath(path);
    EXPECT_TRUE(wide.ok()) << path;
    return wide ? narrow(*wide) : std::string();
}

TEST(WidenPath, GivesTheCleanedLongPathForm) {
    std::string cwd = currentDirectory();
    // Takes the "C:" of "C:\work", so the tests must run from a drive letter and not from a
    // network share.
    std::string drive = cwd.substr(0, 2);
    struct widenCase {
        std::string in, out;
    };
    const std::vector<widenCase> cases = {
        {"C:\\a\\..\\b", "\\\\?\\C:\\b"},
        {"C:/x/./y//z\\", "\\\\?\\C:\\x\\y\\z"},
        {"C:\\", "\\\\?\\C:\\"},
        {"\\\\server\\share\\x\\..\\y", "\\\\?\\UNC\\server\\share\\y"},
        {"\\\\?\\C:\\kept\\..\\as is", "\\\\?\\C:\\kept\\..\\as is"},
        {"\\\\.\\pipe\\name", "\\\\.\\pipe\\name"},
        {"rel\\x", "\\\\?\\" + joinWindowsPath(cwd, "rel\\x")},
        {"..\\up", "\\\\?\\" + joinWindowsPath(cwd, "..\\up")},
        {"\\top", "\\\\?\\" + drive + "\\top"},
        // Only the base goes through GetFullPathNameW: device names and
        // trailing dots in the path stay as written.
        {"dir\\CON", "\\\\?\\" + joinWindowsPath(cwd, "dir\\CON")},
        {"C:\\d\\name. ", "\\\\?\\C:\\d\\name. "},
    };
    for (const widenCase& c : cases) EXPECT_EQ(widened(c.in), c.out) << c.in;
}

TEST(Files, RemoveTreeDeletesReadOnlyEntries) {
    std::string tree = joinPath(makeTempDir(), "tree");
    std::string locked = joinPath(tree, "sub\\locked.txt");
    ASSERT_TRUE(makeDirs(joinPath(tree, "sub")).ok());
    ASSERT_TRUE(writeWholeFile(locked, "x").ok());
    std::u16string wide = *widenPath(locked);
    // DeleteFileW refuses a file with this attribute, so a plain delete would leave the tree
    // behind.
    ASSERT_TRUE(SetFileAttributesW(wideChars(wide), FILE_ATTRIBUTE_READONLY));
    Status removed = removeTree(tree);
    ASSERT_TRUE(removed.ok()) << removed.error().text;
    EXPECT_FALSE(pathExists(tree));
}

}  // namespace
