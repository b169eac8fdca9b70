/*
 * Implements the test surroundings with POSIX calls: the environment and directory functions serve
 * the scoped guards, and failures to read or change the directory are recorded as test failures.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "testenv.h"

const char pathListSeparator = ':';
const unsigned long heldFileError = EBUSY;
const unsigned long missingFileError = ENOENT;
const bool waitsForHeldFiles = false;

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
    // An empty string still sets the variable, to an empty value; just the missing optional
    // removes it.
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
}

void makeExecutable(const std::string& path) { chmod(path.c_str(), 0755); }

bool underWine() { return false; }

std::string currentDirectory() {
    char buf[4096];
    EXPECT_NE(getcwd(buf, sizeof buf), nullptr);
    return buf;
}

void changeDirectory(const std::string& dir) { EXPECT_EQ(chdir(dir.c_str()), 0) << dir; }

// A failed open gives -1, which is also the value for "not open", so the destructor skips it.
inheritableFile::inheritableFile(const std::string& path) : number_(open(path.c_str(), O_RDONLY)) {}

inheritableFile::~inheritableFile() {
    if (number_ >= 0) close(static_cast<int>(number_));
}
