#include "install/patch_fetch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "cmd/tavrine-desktop/appdir.h"
#include "cmd/tavrine-desktop/settings.h"
#include "install/record.h"
#include "platform/clock.h"
#include "platform/http.h"
#include "platform/paths.h"

namespace {

// Per worker, twice, and twice again read ahead: small, as sixteen workers
// run at once; decoding a record outpaces any real link.
constexpr size_t bufferSize = 16 * 1024;
constexpr int maxAttempts = 4;
// Latency is paid per round of requests, not per record: at 50 ms per
// answer, 300 scattered records take 19 rounds.
constexpr size_t inFlight = 16;
constexpr auto reportInterval = std::chrono::milliseconds(250);

// What the workers share.
struct fetchJob {
    const fetchSource& source;
    const std::vector<fetchRange>& ranges;
    const std::string& store;
    const downloadTuning& tuning;
    std::mutex m{};
    std::condition_variable ended{};
    std::condition_variable gate{};  // the first range answered as asked, or the end
    size_t next = 0;     // the next range to take
    size_t running = 0;  // workers not yet ended
    bool opened = false;  // the other ranges may start
    std::atomic<bool> stop = false;
    std::atomic<int64_t> bytes = 0;  // record bytes taken so far
    bool fallback = false;
    std::optional<Error> failure{};
};

// Where one attempt at a range leaves it.
enum class rangeStep { whole, retry, fallback };

struct worker {
    fetchJob& job;
    httpClient client;
    std::vector<char> body = std::vector<char>(bufferSize);
    std::vector<char> scratch = std::vector<char>(bufferSize);
};

uint64_t pieceOffset(const fetchPiece& piece) {
    return piece.chunk ? piece.chunk->offset : piece.record->offset;
}

uint64_t rangeEnd(const fetchRange& r) {
    return pieceOffset(r.pieces.back()) + pieceLength(r.pieces.back());
}

std::string storePath(const fetchJob& job, const fetchPiece& piece) {
    return joinPath(job.store, piece.chunk ? digestHex(*piece.chunk) : digestHex(*piece.record));
}

Result<recordDecoder> startDecoder(const fetchJob& job, const fetchPiece& piece) {
    const std::string part = storePath(job, piece) + ".part";
    return piece.chunk ? startChunk(*piece.chunk, part) : startRecord(*piece.record, part);
}

// The answer must be the bytes asked for, exactly, of the pack the manifest names.
bool rightAnswer(const fetchJob& job, const httpResponse& r, const std::string& asked) {
    return r.status == 206 && r.contentRange == "bytes " + asked + "/" + std::to_string(job.source.packSize);
}

// Lets the other ranges start; the first range's answer showed the server
// answers ranges as asked.
void openGate(fetchJob& job) {
    {
        std::lock_guard lock(job.m);
        job.opened = true;
    }
    job.gate.notify_all();
}

// The body into the pieces from the done-th on. A piece is kept only once
// whole and checked; the one a failed read cuts is fetched again.
Result<rangeStep> readPieces(worker& w, httpResponse& response, const fetchRange& range, size_t& done) {
    std::optional<recordDecoder> d;
    for (;;) {
        Result<size_t> got = readBody(response, w.body.data(), w.body.size());
        if (!got || *got == 0) {
            if (d) w.job.bytes -= static_cast<int64_t>(d->taken);
            return rangeStep::retry;
        }
        for (size_t used = 0; used < *got;) {
            if (!d) {
                Result<recordDecoder> started = startDecoder(w.job, range.pieces[done]);
                if (!started) return started.error();
                d.emplace(std::move(*started));
            }
            Result<size_t> took = feedRecord(*d, w.body.data() + used, *got - used, w.scratch);
            if (!took) return d->mismatch ? Result<rangeStep>(rangeStep::fallback) : took.error();
            if (*took == 0) return rangeStep::fallback;
            used += *took;
            w.job.bytes += static_cast<int64_t>(*took);
            if (d->taken < d->length) continue;
            Status finished = finishRecord(*d, w.scratch);
            if (!finished) return d->mismatch ? Result<rangeStep>(rangeStep::fallback) : finished.error();
            const std::string kept = storePath(w.job, range.pieces[done]);
            if (Status moved = renamePathPatiently(kept + ".part", kept); !moved) return moved.error();
            d.reset();
            if (++done == range.pieces.size()) return rangeStep::whole;
        }
    }
}

Result<rangeStep> attemptRange(worker& w, const fetchRange& range, size_t& done) {
    const std::string asked =
        std::to_string(pieceOffset(range.pieces[done])) + "-" + std::to_string(rangeEnd(range) - 1);
    Result<httpResponse> response =
        httpGet(w.client, w.job.source.url, {{"X-Tavrine-App", appKey}, {"Range", "bytes=" + asked}});
    if (!response) {
        sleepFor(w.job.tuning.pause);
        return rangeStep::retry;
    }
    if (!rightAnswer(w.job, *response, asked)) return rangeStep::fallback;
    openGate(w.job);
    return readPieces(w, *response, range, done);
}

// One range in at most maxAttempts requests, each resuming at the first
// piece not yet kept.
Result<rangeStep> fetchWhole(worker& w, const fetchRange& range) {
    size_t done = 0;
    for (int i = 0; i < maxAttempts && !w.job.stop; ++i) {
        Result<rangeStep> step = attemptRange(w, range, done);
        if (!step || *step != rangeStep::retry) return step;
    }
    if (w.job.stop) return rangeStep::whole;  // another range decided the outcome
    return Error{"download failed"};
}

// The next range, once the first is answered as asked (so that a server
// that ignores ranges sends the whole pack once, not once per worker).
std::optional<size_t> takeRange(fetchJob& job) {
    std::unique_lock lock(job.m);
    job.gate.wait(lock, [&] { return job.stop || job.next == 0 || job.opened; });
    if (job.stop || job.next == job.ranges.size()) return std::nullopt;
    return job.next++;
}

void settle(fetchJob& job, Result<rangeStep> step) {
    if (step && *step == rangeStep::whole) return;
    {
        std::lock_guard lock(job.m);
        // A fallback wins: the pack download then tells its own error, if any.
        if (step) job.fallback = true;
        if (!step && !job.failure) job.failure = step.error();
        job.stop = true;
    }
    job.gate.notify_all();
}

void work(fetchJob& job) {
    Result<httpClient> client = makeHttpClient(
        {.timeout = {}, .stall = job.tuning.stall, .userAgent = userAgent(), .readAhead = 2 * bufferSize});
    if (!client) {
        settle(job, client.error());
    } else {
        worker w{job, std::move(*client)};
        while (std::optional<size_t> i = takeRange(job)) settle(job, fetchWhole(w, job.ranges[*i]));
    }
    std::lock_guard lock(job.m);
    --job.running;
    job.ended.notify_one();
}

uint64_t totalBytes(const std::vector<fetchRange>& ranges) {
    uint64_t total = 0;
    for (const fetchRange& r : ranges) total += rangeEnd(r) - pieceOffset(r.pieces.front());
    return total;
}

// Reports the bytes taken until every worker has ended.
void watch(fetchJob& job, progress& p) {
    const int64_t total = static_cast<int64_t>(totalBytes(job.ranges));
    std::unique_lock lock(job.m);
    while (job.running > 0) {
        job.ended.wait_for(lock, reportInterval);
        if (total == 0) continue;
        downloadReport r = reportFor(std::clamp<int64_t>(job.bytes, 0, total), total, french());
        lock.unlock();
        set(p, r.percent, r.text);
        lock.lock();
    }
}

}  // namespace

uint64_t pieceLength(const fetchPiece& piece) {
    return piece.chunk ? piece.chunk->length : piece.record->length;
}

std::vector<fetchRange> joinRanges(std::vector<fetchPiece> pieces) {
    std::sort(pieces.begin(), pieces.end(), [](auto& a, auto& b) { return pieceOffset(a) < pieceOffset(b); });
    std::vector<fetchRange> ranges;
    for (const fetchPiece& piece : pieces) {
        if (ranges.empty() || rangeEnd(ranges.back()) != pieceOffset(piece)) ranges.emplace_back();
        ranges.back().pieces.push_back(piece);
    }
    return ranges;
}

Result<fetchOutcome> fetchPieces(const fetchSource& source, const std::vector<fetchRange>& ranges,
                                 const std::string& store, progress& p, const downloadTuning& tuning) {
    fetchJob job{source, ranges, store, tuning};
    std::vector<std::thread> threads;
    const size_t count = std::min(inFlight, ranges.size());
    for (size_t i = 0; i < count; ++i) {
        try {
            std::lock_guard lock(job.m);
            threads.emplace_back(work, std::ref(job));
            ++job.running;
        } catch (const std::system_error& e) {
            settle(job, Error{e.what()});
            break;
        }
    }
    watch(job, p);
    for (std::thread& t : threads) t.join();
    if (job.fallback) return fetchOutcome::fallback;
    if (job.failure) return *job.failure;
    return fetchOutcome::fetched;
}
