#include "install/patch_rebuild.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "install/chunker.h"
#include "install/parallel.h"
#include "install/unzip.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sha256.h"

namespace {

constexpr size_t cutBufferSize = 1 << 20;  // few, large reads of big files
constexpr size_t copyBufferSize = 256 * 1024;

using digestSet = std::unordered_set<std::string>;

// A needed chunk found in a cut file.
struct foundChunk {
    std::string digest;
    uint64_t offset = 0;
};

// A file being cut: the chunk in progress and what was found so far.
struct cutState {
    const digestSet& needed;
    chunker cut;
    std::optional<sha256> hash{};
    uint64_t start = 0;  // of the chunk in progress
    uint64_t at = 0;     // bytes read
    digestSet seen{};
    std::vector<foundChunk> found{};
};

// Ends the chunk in progress; false when no digest can be started.
bool endChunk(cutState& s) {
    std::string digest = digestText(sha256Final(*s.hash));
    if (s.needed.contains(digest) && s.seen.insert(digest).second) s.found.push_back({std::move(digest), s.start});
    s.start = s.at;
    Result<sha256> next = newSha256();
    if (!next) return false;
    s.hash = std::move(*next);
    return true;
}

// The needed chunks the file holds, each once, where it first lies: the
// file cut as the index cuts content, every chunk hashed. What was found
// before a read failure still holds.
std::vector<foundChunk> cutFile(const std::string& path, const chunkSizes& sizes, const digestSet& needed,
                                std::vector<char>& buffer) {
    cutState s{needed, newChunker(sizes)};
    Result<file> in = openFile(path, openMode::read);
    Result<sha256> first = newSha256();
    if (!in || !first) return {};
    s.hash = std::move(*first);
    for (;;) {
        Result<size_t> got = readSome(*in, buffer.data(), buffer.size());
        if (!got) return std::move(s.found);
        if (*got == 0) break;
        const auto* data = reinterpret_cast<const unsigned char*>(buffer.data());
        for (size_t used = 0; used < *got;) {
            cutStep step = nextCut(s.cut, data + used, *got - used);
            sha256Update(*s.hash, data + used, step.taken);
            used += step.taken;
            s.at += step.taken;
            if (step.cut && !endChunk(s)) return std::move(s.found);
        }
    }
    if (s.at > s.start) endChunk(s);
    return std::move(s.found);
}

// The entries to rebuild: with chunks, their content nowhere, one per content.
std::vector<size_t> linesToRebuild(const std::vector<indexLine>& lines, const contentSources& sources) {
    std::vector<size_t> out;
    digestSet taken;
    for (size_t i = 0; i < lines.size(); ++i) {
        const indexLine& l = lines[i];
        if (!l.chunks.empty() && !sources.contains(l.sha256) && taken.insert(l.sha256).second) out.push_back(i);
    }
    return out;
}

// Cuts the installed files of the rebuilt entries' names, each file once,
// and notes where the chunks no file of sources holds whole lie in them.
void findChunks(rebuildPlan& plan, const std::vector<size_t>& rebuilt, const std::vector<indexLine>& lines,
                const chunkSizes& sizes, const pathsBelow& own, const contentSources& sources) {
    digestSet needed;
    digestSet keys;
    std::vector<std::string> paths;
    for (size_t i : rebuilt) {
        for (const chunkLine& c : lines[i].chunks) {
            if (!sources.contains(c.sha256)) needed.insert(c.sha256);
        }
        std::string path = pathOf(own, i);
        if (keys.insert(fileKey(path)).second && pathExists(path) && !isDirectory(path)) {
            paths.push_back(std::move(path));
        }
    }
    std::vector<std::vector<foundChunk>> found(paths.size());
    forEachInParallel(paths.size(), cutBufferSize,
                      [&](size_t k, std::vector<char>& buffer) { found[k] = cutFile(paths[k], sizes, needed, buffer); });
    for (size_t k = 0; k < paths.size(); ++k) {
        for (foundChunk& c : found[k]) plan.places.try_emplace(std::move(c.digest), chunkPlace{paths[k], c.offset});
    }
}

// Where each chunk of the line comes from: a file holding it whole, a cut
// file, or the store once fetched. A fetched chunk joins sources, so that no
// record of the same content is fetched into the same file beside it.
void placeChunks(rebuildPlan& plan, const indexLine& line, contentSources& sources, const std::string& store) {
    for (const chunkLine& c : line.chunks) {
        auto whole = sources.find(c.sha256);
        if (whole != sources.end()) plan.places.try_emplace(c.sha256, chunkPlace{whole->second.front(), 0});
        auto [at, added] = plan.places.try_emplace(c.sha256, chunkPlace{joinPath(store, c.sha256), 0, true});
        if (added) {
            plan.fetch.push_back({nullptr, &c});
            plan.fetchedContent += c.size;
            sources[c.sha256].push_back(at->second.path);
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
    const std::string kept = joinPath(store, line.sha256);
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
    if (digestText(sha256Final(*hash)) != line.sha256) return false;
    if (Status moved = renamePathPatiently(kept + ".part", kept); !moved) return moved.error();
    return true;
}

}  // namespace

rebuildPlan planRebuilds(const std::vector<indexLine>& lines, const chunkSizes& sizes,
                         const pathsBelow& own, contentSources& sources, const std::string& store) {
    rebuildPlan plan;
    const std::vector<size_t> rebuilt = linesToRebuild(lines, sources);
    if (rebuilt.empty()) return plan;
    findChunks(plan, rebuilt, lines, sizes, own, sources);
    for (size_t i : rebuilt) {
        placeChunks(plan, lines[i], sources, store);
        plan.lines.push_back(&lines[i]);
        plan.rebuiltContent += lines[i].size;
    }
    for (const indexLine* l : plan.lines) sources[l->sha256].push_back(joinPath(store, l->sha256));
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
