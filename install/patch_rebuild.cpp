#include "install/patch_rebuild.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "install/parallel.h"
#include "install/unzip.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sha256.h"

namespace {

constexpr size_t copyBufferSize = 256 * 1024;

// The entries to rebuild: with chunks, their content nowhere, one per content.
std::vector<size_t> linesToRebuild(const std::vector<indexLine>& lines, const contentSources& sources) {
    std::vector<size_t> out;
    digestSet taken;
    for (size_t i = 0; i < lines.size(); ++i) {
        const indexLine& l = lines[i];
        if (!l.chunks.empty() && !holdsContent(sources, l.sha256) && taken.insert(l.sha256).second) out.push_back(i);
    }
    return out;
}

// Cuts the installed files of the rebuilt entries' names, each file once
// (those cut already are not read again), and notes where the chunks no
// file of sources holds whole lie in them.
void findChunks(rebuildPlan& plan, const std::vector<size_t>& rebuilt, const std::vector<indexLine>& lines,
                const chunkSizes& sizes, const pathsBelow& own, const contentSources& sources,
                const fileCuts& done) {
    digestSet needed;
    std::unordered_set<std::string> keys;  // of the files cut
    std::vector<std::string> paths;
    std::vector<cutRequest> fresh;
    for (size_t i : rebuilt) {
        for (const chunkLine& c : lines[i].chunks) {
            if (!holdsContent(sources, c.sha256)) needed.insert(c.sha256);
        }
        std::string path = pathOf(own, i);
        if (!keys.insert(fileKey(path)).second) continue;
        if (done.contains(path)) {
            paths.push_back(std::move(path));
        } else if (pathExists(path) && !isDirectory(path)) {
            fresh.push_back({path, false, {}});
            paths.push_back(std::move(path));
        }
    }
    const fileCuts cut = cutFiles(fresh, sizes, needed);
    for (const std::string& path : paths) {
        auto at = done.find(path);
        const fileCut& file = at != done.end() ? at->second : cut.at(path);
        for (const foundChunk& c : file.found) {
            if (needed.contains(c.digest)) plan.places.try_emplace(c.digest, chunkPlace{path, c.offset});
        }
    }
}

// Where each chunk of the line comes from: a file holding it whole, a cut
// file, or the store once fetched. A fetched chunk joins sources, so that no
// record of the same content is fetched into the same file beside it.
void placeChunks(rebuildPlan& plan, const indexLine& line, contentSources& sources, const pathsBelow& own,
                 const std::string& store) {
    for (const chunkLine& c : line.chunks) {
        if (holdsContent(sources, c.sha256)) {
            plan.places.try_emplace(c.sha256, chunkPlace{firstHolder(sources, c.sha256, own, store), 0});
        }
        auto [at, added] = plan.places.try_emplace(c.sha256, chunkPlace{joinPath(store, digestHex(c)), 0, true});
        if (added) {
            plan.fetch.push_back({nullptr, &c});
            plan.fetchedContent += c.size;
            sources.stored.insert(c.sha256);
        }
        if (!at->second.fetched) ++plan.reused;
    }
}

// The chunk's content from its place, appended to out and hashed. false
// when the place no longer holds that many bytes.
Result<bool> copyChunk(const chunkPlace& at, uint64_t size, std::optional<file>& in, std::string& inPath, file& out,
                       sha256& hash, std::vector<char>& buffer) {
    if (!in || inPath != at.path) {
        Result<file> opened = openFile(at.path, openMode::read);
        if (!opened) return false;
        in = std::move(*opened);
        inPath = at.path;
    }
    for (uint64_t done = 0; done < size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - done));
        Result<size_t> got = readAt(*in, at.offset + done, buffer.data(), want);
        if (!got || *got == 0) return false;
        sha256Update(hash, buffer.data(), *got);
        if (Status written = writeAll(out, buffer.data(), *got); !written) return written.error();
        done += *got;
    }
    return true;
}

// One file made chunk by chunk beside its place in the store and moved
// there once its digest is its line's.
Result<bool> rebuildOne(const rebuildPlan& plan, const indexLine& line, const std::string& store,
                        std::vector<char>& buffer) {
    const std::string kept = joinPath(store, digestHex(line));
    Result<file> out = openFile(kept + ".part", openMode::truncate);
    if (!out) return out.error();
    Result<sha256> hash = newSha256();
    if (!hash) return hash.error();
    std::optional<file> in;
    std::string inPath;
    for (const chunkLine& c : line.chunks) {
        Result<bool> copied = copyChunk(plan.places.at(c.sha256), c.size, in, inPath, *out, *hash, buffer);
        if (!copied || !*copied) return copied;
    }
    if (Status closed = closeFile(*out); !closed) return closed.error();
    if (sha256Final(*hash) != line.sha256) return false;
    if (Status moved = renamePathPatiently(kept + ".part", kept); !moved) return moved.error();
    return true;
}

}  // namespace

rebuildPlan planRebuilds(const std::vector<indexLine>& lines, const chunkSizes& sizes, const pathsBelow& own,
                         contentSources& sources, const std::string& store, const fileCuts& cut) {
    rebuildPlan plan;
    const std::vector<size_t> rebuilt = linesToRebuild(lines, sources);
    if (rebuilt.empty()) return plan;
    findChunks(plan, rebuilt, lines, sizes, own, sources, cut);
    for (size_t i : rebuilt) {
        placeChunks(plan, lines[i], sources, own, store);
        plan.lines.push_back(&lines[i]);
        plan.rebuiltContent += lines[i].size;
    }
    for (const indexLine* l : plan.lines) sources.stored.insert(l->sha256);
    return plan;
}

Result<bool> rebuildFiles(const rebuildPlan& plan, const std::string& store) {
    std::vector<Result<bool>> done(plan.lines.size(), false);
    forEachInParallel(plan.lines.size(), copyBufferSize, [&](size_t i, std::vector<char>& buffer) {
        done[i] = rebuildOne(plan, *plan.lines[i], store, buffer);
    });
    // A mismatch wins: the pack then tells its own error, if any.
    for (const Result<bool>& d : done) {
        if (d && !d.value()) return false;
    }
    for (const Result<bool>& d : done) {
        if (!d) return d;
    }
    return true;
}
