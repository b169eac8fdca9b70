/*
 * Turns the kept index's chunk lists into cuts of the installed files without reading their
 * content. The lines with chunks are keyed by path, the kept index is read for names under those
 * keys, and each entry is then weighed against its line and the file on disk.
 */
#include "install/kept_cuts.h"

#include <string_view>
#include <unordered_map>

#include "platform/files.h"
#include "platform/paths.h"

namespace {

// The lines with chunks that place content, by the key of their files.
std::unordered_map<std::string, uint32_t> bigFiles(const std::vector<indexLine>& lines,
                                                   const std::vector<uint32_t>& placed, const pathsBelow& own) {
    std::unordered_map<std::string, uint32_t> out;
    for (uint32_t i = 0; i < lines.size(); ++i) {
        const indexLine* l = placedLine(lines, placed, i);
        if (l && !l->chunks.empty()) out.emplace(sameFileKey(pathOf(own, i)), i);
    }
    return out;
}

// Has to give the same key as bigFiles gets from pathOf, or kept names would miss their lines.
std::string keyOfName(const pathsBelow& own, std::string_view name) {
    return sameFileKey(cleanPath(joinPath(own.dir, std::string(name))));
}

bool sameSizes(const chunkSizes& a, const chunkSizes& b) {
    return a.min == b.min && a.avg == b.avg && a.max == b.max;
}

// A file holding the kept entry's content cuts as its chunks tell.
fileCut cutOf(const namedEntry& kept, const digestSet& wanted) {
    fileCut out;
    digestSet seen;
    uint64_t at = 0;
    for (const chunkLine& c : kept.chunks) {
        // Only the first place of a digest is recorded, but at moves past every chunk: with sizes
        // 100, 50, 100 and the first and third alike, found gets offsets 0 and 100, and a fourth
        // chunk would start at 250.
        if (wanted.contains(c.sha256) && seen.insert(c.sha256).second) out.found.push_back({c.sha256, at});
        at += c.size;
    }
    return out;
}

}  // namespace

fileCuts keptCuts(const std::string& keptPath, const std::vector<indexLine>& lines,
                  const std::vector<uint32_t>& placed, const chunkSizes& sizes, const pathsBelow& own,
                  const digestSet& wanted) {
    const std::unordered_map<std::string, uint32_t> big = bigFiles(lines, placed, own);
    if (big.empty()) return {};
    Result<namedEntries> kept =
        readNamedEntries(keptPath, [&](std::string_view name) { return big.contains(keyOfName(own, name)); });
    if (!kept || !sameSizes(kept->sizes, sizes)) return {};
    fileCuts out;
    // Of a name given twice, the last entry tells what the file holds.
    for (const namedEntry& entry : kept->entries) {
        const uint32_t i = big.at(keyOfName(own, entry.name));
        const std::string path = pathOf(own, i);
        Result<int64_t> size = fileSize(path);
        // An entry with the line's own digest gets no cut: findInstalled passes over files with a
        // known cut, and this one may be reusable whole once hashed.
        const bool usable = !entry.chunks.empty() && entry.sha256 != placedLine(lines, placed, i)->sha256 && size &&
                            static_cast<uint64_t>(*size) == entry.size && !isDirectory(path);
        if (usable) {
            out.insert_or_assign(path, cutOf(entry, wanted));
        } else {
            out.erase(path);
        }
    }
    return out;
}
