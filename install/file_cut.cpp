#include "install/file_cut.h"

#include <optional>
#include <string_view>
#include <unordered_map>

#include "install/parallel.h"
#include "platform/files.h"
#include "platform/sha256.h"

namespace {

// Reads small enough to stay in the core's cache while they are hashed: with
// reads of 1 MiB the kernel's copy into the buffer took four times as long.
constexpr size_t cutBufferSize = 256 * 1024;

// A file being cut: the chunk in progress and what was found so far.
struct cutState {
    const digestSet& wanted;
    chunker cut;
    std::span<const chunkLine> entry;  // the chunks the file must have to be hashed whole
    std::optional<sha256> hash{};
    uint64_t start = 0;    // of the chunk in progress
    uint64_t at = 0;       // bytes read
    size_t same = 0;       // chunks that were the entry's, in order
    bool lost = false;     // no whole digest: not asked for, or a chunk not the entry's
    digestSet seen{};
    fileCut out{};
};

// Whether the file still follows the entry's chunks, its last one ended.
void followEntry(cutState& s, const sha256Digest& digest) {
    if (s.entry.empty()) return;
    const bool next = s.same < s.entry.size() && s.entry[s.same].sha256 == digest &&
                      s.entry[s.same].size == s.at - s.start;
    if (next) ++s.same;
    s.lost = s.lost || !next;
}

// Ends the chunk in progress; false when no digest can be started.
bool endChunk(cutState& s) {
    const sha256Digest digest = sha256Final(*s.hash);
    followEntry(s, digest);
    if (s.wanted.contains(digest) && s.seen.insert(digest).second) s.out.found.push_back({digest, s.start});
    s.start = s.at;
    Result<sha256> next = newSha256();
    if (!next) return false;
    s.hash = std::move(*next);
    return true;
}

// Feeds one read's bytes to the chunker and the chunks' digests.
bool cutBytes(cutState& s, const unsigned char* data, size_t n) {
    for (size_t used = 0; used < n;) {
        cutStep step = nextCut(s.cut, data + used, n - used);
        sha256Update(*s.hash, data + used, step.taken);
        used += step.taken;
        s.at += step.taken;
        if (step.cut && !endChunk(s)) return false;
    }
    return true;
}

fileCut cutFile(const cutRequest& request, const chunkSizes& sizes, const digestSet& wanted,
                std::vector<char>& buffer) {
    cutState s{wanted, newChunker(sizes), request.entry};
    s.lost = !request.whole;
    Result<file> in = openFile(request.path, openMode::read);
    Result<sha256> first = newSha256();
    Result<sha256> all = newSha256();
    if (!in || !first || !all) return {};
    s.hash = std::move(*first);
    for (;;) {
        Result<size_t> got = readSome(*in, buffer.data(), buffer.size());
        if (!got) return std::move(s.out);
        if (*got == 0) break;
        const auto* data = reinterpret_cast<const unsigned char*>(buffer.data());
        if (!s.lost) sha256Update(*all, data, *got);
        if (!cutBytes(s, data, *got)) return std::move(s.out);
    }
    if (s.at > s.start) endChunk(s);
    if (!s.lost && s.same == s.entry.size()) s.out.whole = sha256Final(*all);
    return std::move(s.out);
}

}  // namespace

fileCuts cutFiles(const std::vector<cutRequest>& files, const chunkSizes& sizes, const digestSet& wanted) {
    std::vector<cutRequest> once;
    std::unordered_map<std::string_view, size_t> at;
    for (const cutRequest& f : files) {
        auto [seen, added] = at.try_emplace(f.path, once.size());
        if (added) {
            once.push_back(f);
            continue;
        }
        cutRequest& first = once[seen->second];
        if (first.entry.data() != f.entry.data()) first.entry = {};
        first.whole = first.whole || f.whole;
    }
    std::vector<fileCut> cut(once.size());
    forEachInParallel(once.size(), cutBufferSize, [&](size_t k, std::vector<char>& buffer) {
        cut[k] = cutFile(once[k], sizes, wanted, buffer);
    });
    fileCuts cuts;
    for (size_t k = 0; k < once.size(); ++k) cuts.emplace(std::move(once[k].path), std::move(cut[k]));
    return cuts;
}
