// Damaged entries of a current installation put right where they stand:
// only their content is fetched, by range, and each file goes into its place
// under a temporary name first, so that a killed run leaves it absent or
// whole. Nothing else in the game directory is touched, the marker included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/file_index.h"
#include "install/patch_place.h"
#include "platform/result.h"
#include "update/documents.h"
#include "winui/progress.h"

struct repairJob {
    const fileIndex* index = nullptr;
    pathsBelow own;                 // the entries' paths in the game directory
    std::vector<uint32_t> damaged;  // lines whose entry is missing, of another kind or of other content
    std::vector<uint32_t> placed;   // a full check's: the content each line places (placedContent)
    contentSources sources;         // content found whole on disk by a full check, by digest
    bool cut = false;               // a damaged file with chunks keeps the chunks it still holds
};

// Fetches what the damaged entries need and puts them in place. A directory
// entry is made (a file standing at its path goes); a file entry is written
// beside its place and renamed into it, an empty folder standing there
// removed first. A folder holding anything is left as it is, and the repair
// fails. shown: the progress window, or nullptr to open one only when
// something must be fetched.
Status repairEntries(const std::string& base, const manifest& m, repairJob& job, progress* shown);

// Whether a repair was killed before it ended: its temporary files may lie
// beside their places, and its store may be left.
bool repairInterrupted(const std::string& gameDir);
// Removes what a killed repair left: its temporary files beside their
// places, and its store.
void removeRepairLeftovers(const std::string& gameDir);
