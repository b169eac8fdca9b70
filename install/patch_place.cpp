#include "install/patch_place.h"

#include <set>
#include <unordered_map>

#include "cmd/tavrine-desktop/appdir.h"
#include "install/unzip.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

constexpr size_t bufferSize = 256 * 1024;

// The file entries that share their file with another entry.
std::vector<bool> sharedFiles(const std::vector<indexLine>& lines, const std::vector<std::string>& paths) {
    std::unordered_map<std::string, size_t> count;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!isDirectoryLine(lines[i])) ++count[fileKey(paths[i])];
    }
    std::vector<bool> shared(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) shared[i] = count[fileKey(paths[i])] > 1;
    return shared;
}

Status placeFile(const entrySource& source, const std::string& path, std::vector<char>& buffer) {
    if (source.link && linkFile(source.path, path)) return {};
    return copyFile(source.path, path, buffer);
}

}  // namespace

Result<std::vector<std::string>> entryPaths(const std::vector<indexLine>& lines, const std::string& dir) {
    // The separator keeps out the directory itself and its look-alike siblings.
    const std::string prefix = cleanPath(dir) + pathSeparator;
    std::vector<std::string> paths;
    for (const indexLine& l : lines) {
        paths.push_back(cleanPath(joinPath(dir, l.name)));
        if (!paths.back().starts_with(prefix)) return Error{"bad path in pack"};
    }
    return paths;
}

std::vector<entrySource> chooseSources(const std::vector<indexLine>& lines, const std::vector<std::string>& ownPaths,
                                       const contentSources& sources) {
    const std::vector<bool> shared = sharedFiles(lines, ownPaths);
    std::map<std::string, std::set<std::string>> untaken;
    for (const auto& [digest, files] : sources) untaken[digest].insert(files.begin(), files.end());
    std::vector<entrySource> chosen(lines.size());
    // Own files first, so that no other entry takes one.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!isDirectoryLine(lines[i]) && !shared[i] && untaken[lines[i].sha256].erase(ownPaths[i])) {
            chosen[i] = {ownPaths[i], true};
        }
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        if (isDirectoryLine(lines[i]) || !chosen[i].path.empty()) continue;
        std::set<std::string>& free = untaken[lines[i].sha256];
        if (shared[i] || free.empty()) {
            chosen[i] = {sources.at(lines[i].sha256).front(), false};
        } else {
            chosen[i] = {free.extract(free.begin()).value(), true};
        }
    }
    return chosen;
}

Status placeEntries(const std::vector<indexLine>& lines, const std::string& staging,
                    const std::vector<entrySource>& sources, progress& p) {
    Result<std::vector<std::string>> paths = entryPaths(lines, staging);
    if (!paths) return paths.error();
    std::vector<char> buffer(bufferSize);
    removeTree(staging);
    makeDirs(staging);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& path = (*paths)[i];
        if (isDirectoryLine(lines[i])) {
            makeDirs(path);
            continue;
        }
        makeDirs(parentPath(path));
        Status placed = placeFile(sources[i], path, buffer);
        if (!placed) return placed;
        set(p, static_cast<int64_t>((i + 1) * 100 / lines.size()), french() ? "Installation" : "Installing");
    }
    return {};
}
