#include "install/patch_place.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "cmd/tavrine-desktop/appdir.h"
#include "install/unzip.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

constexpr size_t bufferSize = 256 * 1024;

using keyOf = std::string (*)(const std::string& path);
// The hash of the line's key, cut to 32 bits (keys that hash alike are
// compared whole), and the line: 8 bytes for each of half a million entries.
using keyedLine = std::pair<uint32_t, uint32_t>;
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
    for (uint32_t i = 0; i < order.size(); ++i) {
        order[i] = {static_cast<uint32_t>(std::hash<std::string>{}(key(pathOf(paths, i)))), i};
    }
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

// The digest of what an installed file holds.
const sha256Digest& heldDigest(const contentSources& sources, uint32_t line) {
    return sources.lines[sources.placed[line]].sha256;
}

// Installed files against a digest, by the digest of what they hold.
struct byContent {
    const contentSources& sources;
    bool operator()(uint32_t line, const sha256Digest& d) const { return heldDigest(sources, line) < d; }
    bool operator()(const sha256Digest& d, uint32_t line) const { return d < heldDigest(sources, line); }
};

// The installed sources of a content: a range of sources.installed.
std::pair<size_t, size_t> installedRange(const contentSources& sources, const sha256Digest& digest) {
    const auto& all = sources.installed;
    auto [first, last] = std::equal_range(all.begin(), all.end(), digest, byContent{sources});
    return {static_cast<size_t>(first - all.begin()), static_cast<size_t>(last - all.begin())};
}

// Files no entry has taken yet, each lent once.
struct lending {
    const contentSources& sources;
    const std::vector<bool>& shared;
    std::vector<char> taken;                  // by place in sources.installed
    digestSet storedTaken{};
    std::unordered_map<size_t, size_t> next{};  // a content's first installed source, where to look on
};

// Line i's own installed file, when it holds the content i places and no
// entry took it.
std::optional<entrySource> lendOwn(lending& l, const sha256Digest& digest, uint32_t i) {
    const auto& all = l.sources.installed;
    const auto [first, last] = installedRange(l.sources, digest);
    auto at = std::lower_bound(all.begin() + first, all.begin() + last, i);
    if (at == all.begin() + last || *at != i || l.taken[at - all.begin()]) return std::nullopt;
    l.taken[at - all.begin()] = 1;
    return entrySource{sourceKind::installed, true, i};
}

// A file with the content that no entry took: the store's, else the first
// installed one, in the pack's order, that a single entry writes.
std::optional<entrySource> lendFree(lending& l, const sha256Digest& digest, uint32_t content) {
    if (l.sources.stored.contains(digest) && l.storedTaken.insert(digest).second) {
        return entrySource{sourceKind::stored, true, content};
    }
    const auto [first, last] = installedRange(l.sources, digest);
    size_t& at = l.next.try_emplace(first, first).first->second;
    while (at < last && (l.taken[at] || l.shared[l.sources.installed[at]])) ++at;
    if (at == last) return std::nullopt;
    l.taken[at] = 1;
    return entrySource{sourceKind::installed, true, l.sources.installed[at]};
}

// The first holder of the content, to copy.
entrySource copyOf(const contentSources& sources, const sha256Digest& digest, uint32_t content) {
    const auto [first, last] = installedRange(sources, digest);
    if (first < last) return {sourceKind::installed, false, sources.installed[first]};
    return {sourceKind::stored, false, content};
}

std::string sourcePath(const entrySource& source, const std::vector<indexLine>& lines, const pathsBelow& own,
                       const std::string& store) {
    return source.kind == sourceKind::installed ? pathOf(own, source.line)
                                                : joinPath(store, digestHex(lines[source.line]));
}

Status placeFile(const std::string& from, bool link, const std::string& path, std::vector<char>& buffer) {
    if (link && linkFile(from, path)) return {};
    return copyFile(from, path, buffer);
}

}  // namespace

std::string sameFileKey(const std::string& path) {
    if (!namesIgnoreCase) return path;
    std::string key = path;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

std::string belowPrefix(const std::string& dir) {
    // The separator keeps out the directory itself and its look-alike siblings.
    return cleanPath(dir) + pathSeparator;
}

Result<pathsBelow> entryPaths(const std::vector<indexLine>& lines, const std::string& dir) {
    const std::string prefix = belowPrefix(dir);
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

void sortInstalled(contentSources& sources) {
    std::sort(sources.installed.begin(), sources.installed.end(), [&](uint32_t a, uint32_t b) {
        return std::tie(heldDigest(sources, a), a) < std::tie(heldDigest(sources, b), b);
    });
}

bool holdsContent(const contentSources& sources, const sha256Digest& digest) {
    const auto [first, last] = installedRange(sources, digest);
    return first < last || sources.stored.contains(digest);
}

std::string firstHolder(const contentSources& sources, const sha256Digest& digest, const pathsBelow& own,
                        const std::string& store) {
    const auto [first, last] = installedRange(sources, digest);
    return first < last ? pathOf(own, sources.installed[first]) : joinPath(store, digestText(digest));
}

std::vector<entrySource> chooseSources(const std::vector<indexLine>& lines, const std::vector<uint32_t>& placed,
                                       const pathsBelow& own, const contentSources& sources) {
    const std::vector<bool> shared = sharedFiles(lines, placed, own);
    lending lent{sources, shared, std::vector<char>(sources.installed.size())};
    std::vector<entrySource> chosen(lines.size());
    // Own files first, so that no other entry takes one.
    for (uint32_t i = 0; i < lines.size(); ++i) {
        const indexLine* l = placedLine(lines, placed, i);
        if (!l || shared[i]) continue;
        if (std::optional<entrySource> mine = lendOwn(lent, l->sha256, i)) chosen[i] = *mine;
    }
    for (uint32_t i = 0; i < lines.size(); ++i) {
        const indexLine* l = placedLine(lines, placed, i);
        if (!l || chosen[i].kind != sourceKind::none) continue;
        std::optional<entrySource> free = shared[i] ? std::nullopt : lendFree(lent, l->sha256, placed[i]);
        chosen[i] = free ? *free : copyOf(sources, l->sha256, placed[i]);
    }
    return chosen;
}

Status placeEntries(const std::vector<indexLine>& lines, const std::string& staging,
                    const std::vector<entrySource>& sources, const pathsBelow& own, const std::string& store,
                    progress& p) {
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
        if (sources[i].kind == sourceKind::none) continue;
        makeDirs(parentPath(path));
        Status placed = placeFile(sourcePath(sources[i], lines, own, store), sources[i].link, path, buffer);
        if (!placed) return placed;
        set(p, static_cast<int64_t>((i + 1) * 100 / lines.size()), french() ? "Installation" : "Installing");
    }
    return {};
}
