#include "install/file_cut.h"

#include <optional>

#include "install/parallel.h"
#include "platform/files.h"
#include "platform/sha256.h"

namespace {

constexpr size_t cutBufferSize = 1 << 20;  // few, large reads of big files

// A file being cut: the chunk in progress and what was found so far.
struct cutState {
    const digestSet& wanted;
    chunker cut;
    std::optional<sha256> hash{};
    uint64_t start = 0;  // of the chunk in progress
    uint64_t at = 0;     // bytes read
    digestSet seen{};
    fileCut out{};
};

// Ends the chunk in progress; false when no digest can be started.
bool endChunk(cutState& s) {
    const sha256Digest digest = sha256Final(*s.hash);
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

fileCut cutFile(const std::string& path, const chunkSizes& sizes, const digestSet& wanted, bool whole,
                std::vector<char>& buffer) {
    cutState s{wanted, newChunker(sizes)};
    Result<file> in = openFile(path, openMode::read);
    Result<sha256> first = newSha256();
    Result<sha256> all = newSha256();
    if (!in || !first || !all) return {};
    s.hash = std::move(*first);
    for (;;) {
        Result<size_t> got = readSome(*in, buffer.data(), buffer.size());
        if (!got) return std::move(s.out);
        if (*got == 0) break;
        const auto* data = reinterpret_cast<const unsigned char*>(buffer.data());
        if (whole) sha256Update(*all, data, *got);
        if (!cutBytes(s, data, *got)) return std::move(s.out);
    }
    if (s.at > s.start) endChunk(s);
    if (whole) s.out.whole = sha256Final(*all);
    return std::move(s.out);
}

}  // namespace

fileCuts cutFiles(const std::vector<std::string>& paths, const chunkSizes& sizes, const digestSet& wanted,
                  bool whole) {
    fileCuts cuts;
    std::vector<std::pair<const std::string*, fileCut*>> jobs;
    for (const std::string& path : paths) {
        auto [at, added] = cuts.try_emplace(path);
        if (added) jobs.push_back({&at->first, &at->second});
    }
    forEachInParallel(jobs.size(), cutBufferSize, [&](size_t k, std::vector<char>& buffer) {
        *jobs[k].second = cutFile(*jobs[k].first, sizes, wanted, whole, buffer);
    });
    return cuts;
}
