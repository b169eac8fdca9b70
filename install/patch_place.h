// The last step of a patch: the staging directory made entry by entry, in
// the pack's order, with the extraction's rules, from files already on disk.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "install/file_index.h"
#include "platform/result.h"
#include "winui/progress.h"

// Content already on disk, by its digest: installed files, each named by a
// line whose path it is, and files of the patch's store, each at
// "<store>/<digest>". An installed file is known by the number of the line
// naming it alone, and holds the content that line places: an index of half
// a million entries is mostly files already installed.
struct contentSources {
    std::span<const indexLine> lines;   // what the installed files' numbers count
    std::span<const uint32_t> placed;   // the content each line places (placedContent)
    std::vector<uint32_t> installed;    // sorted by digest, then line, before it is searched
    digestSet stored;
};

// Where a file entry's content comes from.
enum class sourceKind : uint8_t { none, installed, stored };
struct entrySource {
    sourceKind kind = sourceKind::none;  // none: the entry places nothing
    bool link = false;                   // hard-linked rather than copied
    uint32_t line = 0;                   // installed: the line naming the file; stored: the line of its content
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

// What every path below dir starts with, once cleaned.
std::string belowPrefix(const std::string& dir);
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

// Sorts the installed sources for the searches below.
void sortInstalled(contentSources& sources);
// Whether a file holds the content.
bool holdsContent(const contentSources& sources, const sha256Digest& digest);
// The first file that holds the content, which one must: the first
// installed one in the pack's order, else the store's.
std::string firstHolder(const contentSources& sources, const sha256Digest& digest, const pathsBelow& own,
                        const std::string& store);

// Chooses the source of every file entry that places content (a directory
// entry gets none, nor does a line placing noContent). A file is linked into
// one entry at most, so that a write to one entry of the new installation
// never reaches another: an entry links its own installed file (in own)
// when that holds its content, else a file with that content that no entry
// has taken, the store's first; the rest copy, and so does every entry whose
// file another entry writes too (such a file is lent to none). Every placed
// content's digest must have a source.
std::vector<entrySource> chooseSources(const std::vector<indexLine>& lines, const std::vector<uint32_t>& placed,
                                       const pathsBelow& own, const contentSources& sources);

// Deletes staging and makes it hold the pack's tree: a directory entry's
// directory, and each file entry from its source (installed files in own,
// the store's in store), copied where the volume takes no link. Fails with
// "bad path in pack" for an entry that leaves staging, before anything is
// made.
Status placeEntries(const std::vector<indexLine>& lines, const std::string& staging,
                    const std::vector<entrySource>& sources, const pathsBelow& own, const std::string& store,
                    progress& p);
