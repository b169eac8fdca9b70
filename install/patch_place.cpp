#include "install/patch_place.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

#include "cmd/tavrine-desktop/appdir.h"
#include "install/unzip.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

constexpr size_t bufferSize = 256 * 1024;

using keyOf = std::string (*)(const std::string& path);
using keyedLine = std::pair<uint64_t, uint32_t>;  // the hash of the line's key, the line
using keyedLines = std::vector<keyedLine>::iterator;

// Orders lines whose keys hash alike by key, each key's in the pack's order.
// A run of one key (a name repeated) needs no sort.
void sortByKey(keyedLines first, keyedLines last, const pathsBelow& paths, keyOf key) {
    const std::string common = key(pathOf(paths, first->second));
    if (std::all_of(first, last, [&](const keyedLine& k) { return key(pathOf(paths, k.second)) == common; })) return;
    std::stable_sort(first, last, [&](const keyedLine& a, const keyedLine& b) {
        return key(pathOf(paths, a.second)) < key(pathOf(paths, b.second));
    });
}

// Calls visit with the lines of each key, in the pack's order. Sorted by the
// keys' hashes, so that no map of names is held and only lines whose keys
// hash alike are compared.
template <class Visit>
void forEachKeyGroup(const pathsBelow& paths, keyOf key, Visit visit) {
    std::vector<keyedLine> order(paths.lines->size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = {std::hash<std::string>{}(key(pathOf(paths, i))), i};
    std::sort(order.begin(), order.end());
    std::vector<uint32_t> group;
    for (keyedLines at = order.begin(); at != order.end();) {
        const keyedLines end = std::find_if(at, order.end(), [&](const keyedLine& k) { return k.first != at->first; });
        const bool alone = end - at == 1;
        if (!alone) sortByKey(at, end, paths, key);
        while (at != end) {
            group.assign(1, at->second);
            const std::string common = alone ? std::string() : key(pathOf(paths, at->second));
            while (++at != end && key(pathOf(paths, at->second)) == common) group.push_back(at->second);
            visit(group);
        }
    }
}

// Over the lines of one key: each file line followed by file lines places
// the last one's content; they place none.
void markRewrites(const std::vector<uint32_t>& group, const std::vector<indexLine>& lines,
                  std::vector<uint32_t>& placed) {
    for (size_t at = 0; at < group.size();) {
        size_t end = at + 1;
        if (!isDirectoryLine(lines[group[at]])) {
            while (end < group.size() && !isDirectoryLine(lines[group[end]])) ++end;
        }
        placed[group[at]] = group[end - 1];
        for (size_t k = at + 1; k < end; ++k) placed[group[k]] = noContent;
        at = end;
    }
}

// The file entries that share their file with another entry.
std::vector<bool> sharedFiles(const std::vector<indexLine>& lines, const std::vector<uint32_t>& placed,
                              const pathsBelow& paths) {
    std::vector<bool> shared(lines.size());
    forEachKeyGroup(paths, fileKey, [&](const std::vector<uint32_t>& group) {
        auto places = [&](uint32_t i) { return placedLine(lines, placed, i) != nullptr; };
        if (std::count_if(group.begin(), group.end(), places) < 2) return;
        for (uint32_t i : group) shared[i] = places(i);
    });
    return shared;
}

Status placeFile(const entrySource& source, const std::string& path, std::vector<char>& buffer) {
    if (source.link && linkFile(source.path, path)) return {};
    return copyFile(source.path, path, buffer);
}

}  // namespace

std::string sameFileKey(const std::string& path) {
    if (!namesIgnoreCase) return path;
    std::string key = path;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

Result<pathsBelow> entryPaths(const std::vector<indexLine>& lines, const std::string& dir) {
    // The separator keeps out the directory itself and its look-alike siblings.
    const std::string prefix = cleanPath(dir) + pathSeparator;
    const pathsBelow paths{&lines, dir};
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!pathOf(paths, i).starts_with(prefix)) return Error{"bad path in pack"};
    }
    return paths;
}

std::string pathOf(const pathsBelow& paths, size_t i) {
    return cleanPath(joinPath(paths.dir, (*paths.lines)[i].name));
}

std::vector<uint32_t> placedContent(const std::vector<indexLine>& lines, const pathsBelow& paths) {
    std::vector<uint32_t> placed(lines.size());
    forEachKeyGroup(paths, sameFileKey, [&](const std::vector<uint32_t>& group) { markRewrites(group, lines, placed); });
    return placed;
}

const indexLine* placedLine(const std::vector<indexLine>& lines, const std::vector<uint32_t>& placed, size_t i) {
    return isDirectoryLine(lines[i]) || placed[i] == noContent ? nullptr : &lines[placed[i]];
}

std::vector<entrySource> chooseSources(const std::vector<indexLine>& lines, const std::vector<uint32_t>& placed,
                                       const pathsBelow& own, const contentSources& sources) {
    const std::vector<bool> shared = sharedFiles(lines, placed, own);
    // Views of sources: no path is held twice.
    std::set<std::pair<std::string_view, std::string_view>> untaken;  // a content's digest, a file holding it
    for (const auto& [digest, files] : sources) {
        for (const std::string& f : files) untaken.emplace(digest, f);
    }
    std::vector<entrySource> chosen(lines.size());
    // Own files first, so that no other entry takes one.
    for (size_t i = 0; i < lines.size(); ++i) {
        const indexLine* l = placedLine(lines, placed, i);
        auto mine = l && !shared[i] ? untaken.find({l->sha256, pathOf(own, i)}) : untaken.end();
        if (mine == untaken.end()) continue;
        chosen[i] = {mine->second, true};
        untaken.erase(mine);
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const indexLine* l = placedLine(lines, placed, i);
        if (!l || !chosen[i].path.empty()) continue;
        auto free = untaken.lower_bound({l->sha256, {}});
        if (shared[i] || free == untaken.end() || free->first != l->sha256) {
            chosen[i] = {sources.at(l->sha256).front(), false};
        } else {
            chosen[i] = {free->second, true};
            untaken.erase(free);
        }
    }
    return chosen;
}

Status placeEntries(const std::vector<indexLine>& lines, const std::string& staging,
                    const std::vector<entrySource>& sources, progress& p) {
    Result<pathsBelow> paths = entryPaths(lines, staging);
    if (!paths) return paths.error();
    std::vector<char> buffer(bufferSize);
    removeTree(staging);
    makeDirs(staging);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string path = pathOf(*paths, i);
        if (isDirectoryLine(lines[i])) {
            makeDirs(path);
            continue;
        }
        if (sources[i].path.empty()) continue;
        makeDirs(parentPath(path));
        Status placed = placeFile(sources[i], path, buffer);
        if (!placed) return placed;
        set(p, static_cast<int64_t>((i + 1) * 100 / lines.size()), french() ? "Installation" : "Installing");
    }
    return {};
}
