// A fresh directory under the system's temporary folder, deleted with its
// content when the test ends.
#pragma once

#include <set>
#include <string>

struct scratchDir {
    scratchDir();
    ~scratchDir();
    scratchDir(const scratchDir&) = delete;
    scratchDir& operator=(const scratchDir&) = delete;

    // The directory joined with a relative "/"-separated path, in this build's form.
    std::string path(const std::string& relative = "") const;

    std::string root;
};

// Every path below dir, relative and "/"-separated, with the content of each
// file ("<dir>" for directories); skip names an entry of dir left out.
std::set<std::string> treeSnapshot(const std::string& dir, const std::string& skip = "");
