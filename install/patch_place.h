// The last step of a patch: the staging directory made entry by entry, in
// the pack's order, with the extraction's rules, from files already on disk.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "install/file_index.h"
#include "platform/result.h"
#include "winui/progress.h"

// The files on disk that hold a given content, by its digest.
using contentSources = std::map<std::string, std::vector<std::string>>;

// Where a file entry's content comes from.
struct entrySource {
    std::string path;   // a file that holds it
    bool link = false;  // hard-linked rather than copied
};

// Chooses every file entry's source (a directory entry gets none). A file is
// linked into one entry at most, so that a write to one entry of the new
// installation never reaches another: an entry links its own installed file
// (ownPaths[i]) when that holds its content, else a file with that content
// that no entry has taken; the rest copy, and so does every entry whose file
// another entry writes too. Every file entry's digest must have a source.
std::vector<entrySource> chooseSources(const std::vector<indexLine>& lines, const std::vector<std::string>& ownPaths,
                                       const contentSources& sources);

// Deletes staging and makes it hold the pack's tree: a directory entry's
// directory, and each file entry from its source, copied where the volume
// takes no link. Fails with "bad path in pack" for an entry that leaves
// staging, before anything is made.
Status placeEntries(const std::vector<indexLine>& lines, const std::string& staging,
                    const std::vector<entrySource>& sources, progress& p);

// The entries' paths below dir; "bad path in pack" when one leaves it.
Result<std::vector<std::string>> entryPaths(const std::vector<indexLine>& lines, const std::string& dir);
