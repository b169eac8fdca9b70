// Fresh directories for tests, made and removed without the code under test.
#pragma once

#include <string>

// A new, empty directory under the system's temporary folder (a UTF-8 path
// in this build's form), deleted with everything in it when the running test
// ends.
std::string makeTempDir();

// A fixture's fresh directory (from makeTempDir), with subdirectories made
// inside on demand.
struct tempDir {
    std::string dir = makeTempDir();
    const std::string& path() const { return dir; }
    // The path of name inside, after making that directory.
    std::string subdir(const std::string& name) const;
};
