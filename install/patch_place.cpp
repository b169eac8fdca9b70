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

// The name under which the volume knows the file at path. Unlike fileKey,
// a stream name stays: writing a stream leaves its file's content.
std::string sameFileKey(const std::string& path) {
    if (!namesIgnoreCase) return path;
    std::string key = path;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

using keyOf = std::string (*)(const std::string& path);
using keyedLine = std::pair<uint64_t, uint32_t>;  // the hash of the line's key, the line
using keyedLines = std::vector<keyedLine>::iterator;

// Orders lines whose keys hash alike by key, each key's in the pack's order.
// A run of one key (a name repeated) needs no sort.
void sortByKey(keyedLines first, keyedLines last, const std::vector<std::string>& paths, keyOf key) {
    const std::string common = key(paths[first->second]);
    if (std::all_of(first, last, [&](const keyedLine& k) { return key(paths[k.second]) == common; })) return;
    std::stable_sort(first, last, [&](const keyedLine& a, const keyedLine& b) {
        return key(paths[a.second]) < key(paths[b.second]);
    });
}

// Calls visit with the lines of each key, in the pack's order. Sorted by the
// keys' hashes, so that no map of names is held and only lines whose keys
// hash alike are compared.
template <class Visit>
void forEachKeyGroup(const std::vector<std::string>& paths, keyOf key, Visit visit) {
    std::vector<keyedLine> order(paths.size());
    for (uint32_t i = 0; i < paths.size(); ++i) order[i] = {std::hash<std::string>{}(key(paths[i])), i};
    std::sort(order.begin(), order.end());
    std::vector<uint32_t> group;
    for (keyedLines at = order.begin(); at != order.end();) {
        const keyedLines end = std::find_if(at, order.end(), [&](const keyedLine& k) { return k.first != at->first; });
        const bool alone = end - at == 1;
        if (!alone) sortByKey(at, end, paths, key);
        while (at != end) {
            group.assign(1, at->second);
            const std::string common = alone ? std::string() : key(paths[at->second]);
            while (++at != end && key(paths[at->second]) == common) group.push_back(at->second);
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
                              const std::vector<std::string>& paths) {
    std::vector<bool> shared(lines.size());
    forEachKeyGroup(paths, fileKey, [&](const std::vector<uint32_t>& group) {
        auto places = [&](uint32_t i) { return placedLine(lines, placed, i) != nullptr; };
        if (std::count_if(group.begin(), group.end(), places) < 2) return;
        for (uint32_t i : group) shared[i] = places(i);
    });
    return shared;
}

// The separator keeps out the directory itself and its look-alike siblings.
std::string pathPrefix(const std::string& dir) {
    return cleanPath(dir) + pathSeparator;
}

// The entry's path below dir (whose pathPrefix is prefix); "bad path in
// pack" when it leaves dir.
Result<std::string> entryPath(const indexLine& l, const std::string& dir, const std::string& prefix) {
    std::string path = cleanPath(joinPath(dir, l.name));
    if (!path.starts_with(prefix)) return Error{"bad path in pack"};
    return path;
}

Status placeFile(const entrySource& source, const std::string& path, std::vector<char>& buffer) {
    if (source.link && linkFile(source.path, path)) return {};
    return copyFile(source.path, path, buffer);
}

}  // namespace

Result<std::vector<std::string>> entryPaths(const std::vector<indexLine>& lines, const std::string& dir) {
    const std::string prefix = pathPrefix(dir);
    std::vector<std::string> paths;
    for (const indexLine& l : lines) {
        Result<std::string> path = entryPath(l, dir, prefix);
        if (!path) return path.error();
        paths.push_back(std::move(*path));
    }
    return paths;
}

std::vector<uint32_t> placedContent(const std::vector<indexLine>& lines, const std::vector<std::string>& paths) {
    std::vector<uint32_t> placed(lines.size());
    forEachKeyGroup(paths, sameFileKey, [&](const std::vector<uint32_t>& group) { markRewrites(group, lines, placed); });
    return placed;
}

const indexLine* placedLine(const std::vector<indexLine>& lines, const std::vector<uint32_t>& placed, size_t i) {
    return isDirectoryLine(lines[i]) || placed[i] == noContent ? nullptr : &lines[placed[i]];
}

std::vector<entrySource> chooseSources(const std::vector<indexLine>& lines, const std::vector<uint32_t>& placed,
                                       const std::vector<std::string>& ownPaths, const contentSources& sources) {
    const std::vector<bool> shared = sharedFiles(lines, placed, ownPaths);
    // Views of sources: no path is held twice.
    std::set<std::pair<std::string_view, std::string_view>> untaken;  // a content's digest, a file holding it
    for (const auto& [digest, files] : sources) {
        for (const std::string& f : files) untaken.emplace(digest, f);
    }
    std::vector<entrySource> chosen(lines.size());
    // Own files first, so that no other entry takes one.
    for (size_t i = 0; i < lines.size(); ++i) {
        const indexLine* l = placedLine(lines, placed, i);
        auto own = l && !shared[i] ? untaken.find({l->sha256, ownPaths[i]}) : untaken.end();
        if (own == untaken.end()) continue;
        chosen[i] = {own->second, true};
        untaken.erase(own);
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
    // Every path is checked before anything is made, and made again as it
    // is placed rather than held for every entry at once.
    const std::string prefix = pathPrefix(staging);
    for (const indexLine& l : lines) {
        if (Result<std::string> path = entryPath(l, staging, prefix); !path) return path.error();
    }
    std::vector<char> buffer(bufferSize);
    removeTree(staging);
    makeDirs(staging);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string path = entryPath(lines[i], staging, prefix).value();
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
