// The last step of a patch: the staging directory made entry by entry, in
// the pack's order, with the extraction's rules, from files already on disk.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "install/file_index.h"
#include "platform/result.h"
#include "winui/progress.h"

// A file whose content has a given digest, by digest.
using contentSources = std::map<std::string, std::string>;

// Deletes staging and makes it hold the pack's tree: a directory entry's
// directory, and each file entry's content from its source, hard-linked, or
// copied where the volume takes no link, or where another entry writes the
// same file (so no write ever reaches a source through a link). Every file
// entry's digest must have a source. Fails with "bad path in pack" for an
// entry that leaves staging, before anything is made.
Status placeEntries(const std::vector<indexLine>& lines, const std::string& staging,
                    const contentSources& sources, progress& p);

// The entries' paths below dir; "bad path in pack" when one leaves it.
Result<std::vector<std::string>> entryPaths(const std::vector<indexLine>& lines, const std::string& dir);
