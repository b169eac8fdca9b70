// The last step of a patch: the staging directory made entry by entry, in
// the pack's order, with the extraction's rules, from files already on disk.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "install/file_index.h"
#include "platform/result.h"
#include "winui/progress.h"

// The files on disk that hold a given content, by its digest.
using contentSources = std::map<std::string, std::vector<std::string>>;

// Where a file entry's content comes from.
struct entrySource {
    std::string_view path;  // a file that holds it, as named in the sources it was
                            // chosen from; none: the entry places nothing
    bool link = false;      // hard-linked rather than copied
};

// What a line places: no content, for a file entry whose file the next
// entry of its name writes again.
constexpr uint32_t noContent = UINT32_MAX;

// The entries' paths below a directory, each made when asked for rather
// than held for every entry.
struct pathsBelow {
    const std::vector<indexLine>* lines = nullptr;
    std::string dir;
};

// The name under which the volume knows the file at path: the path, in
// lower case where names ignore case. Unlike the extraction's key, a stream
// name stays: writing a stream leaves its file's content.
std::string sameFileKey(const std::string& path);

// The paths of the lines below dir, all checked: "bad path in pack" when
// one leaves dir.
Result<pathsBelow> entryPaths(const std::vector<indexLine>& lines, const std::string& dir);
// The path of line i.
std::string pathOf(const pathsBelow& paths, size_t i);

// Lines that write one file one after another leave it, as the extraction
// does, under the first one's name with the last one's content: for each
// line, the line whose content it places. The first of such a run places
// the last's, the others noContent; any other line places its own.
std::vector<uint32_t> placedContent(const std::vector<indexLine>& lines, const pathsBelow& paths);

// The line whose content line i places in a file; none for a directory
// entry or a line placing noContent.
const indexLine* placedLine(const std::vector<indexLine>& lines, const std::vector<uint32_t>& placed, size_t i);

// Chooses the source of every file entry that places content (a directory
// entry gets none, nor does a line placing noContent). A file is linked into
// one entry at most, so that a write to one entry of the new installation
// never reaches another: an entry links its own installed file (in own)
// when that holds its content, else a file with that content that no entry
// has taken; the rest copy, and so does every entry whose file another entry
// writes too. Every placed content's digest must have a source; the paths
// chosen are views of sources, which must outlive them.
std::vector<entrySource> chooseSources(const std::vector<indexLine>& lines, const std::vector<uint32_t>& placed,
                                       const pathsBelow& own, const contentSources& sources);

// Deletes staging and makes it hold the pack's tree: a directory entry's
// directory, and each file entry from its source, copied where the volume
// takes no link. Fails with "bad path in pack" for an entry that leaves
// staging, before anything is made.
Status placeEntries(const std::vector<indexLine>& lines, const std::string& staging,
                    const std::vector<entrySource>& sources, progress& p);
