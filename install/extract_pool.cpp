// The extraction's worker threads and the bookkeeping that keeps their
// outcomes in the archive's order.
#include "install/extract_pool.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "cmd/tavrine-desktop/appdir.h"
#include "platform/executable.h"
#include "platform/files.h"

namespace {

constexpr size_t copyBufferSize = 256 * 1024;
constexpr unsigned maxWorkers = 4;
// Queued jobs make no file yet, so a long queue costs only memory, and it
// lets the deciding thread sleep while half of it drains.
constexpr size_t jobsPerWorker = 16;

// The outcome of an entry given up because an earlier one failed; being
// later, it never wins over that failure.
Error givenUp() {
    return Error{"extraction stopped"};
}

bool earlierFailed(const extractPool& pool, size_t index) {
    return pool.firstFailure.load() < index;
}

// Copies the entry's whole content into out; the first failure, a read,
// decompression, checksum or write one, ends it.
Status copyEntry(const extractPool& pool, size_t index, zipEntryReader& in, file& out, std::vector<char>& buf) {
    for (;;) {
        if (earlierFailed(pool, index)) return givenUp();
        Result<size_t> got = readEntry(in, buf.data(), buf.size());
        if (!got) return got.error();
        if (*got == 0) return {};
        if (Status s = writeAll(out, buf.data(), *got); !s) return s;
    }
}

// An entry made on Unix with its owner-execute bit set: a program of the pack.
bool isUnixProgram(const zipEntry& entry) {
    constexpr uint8_t unixHost = 3;
    return entry.hostSystem == unixHost && ((entry.externalAttributes >> 16) & 0100) != 0;
}

// The steps of one file, in this order: the entry opened (its local header
// checked), the file made, the content copied, the file closed.
Status extractFile(const extractPool& pool, zipSource& source, const extractJob& job, std::vector<char>& buf) {
    if (earlierFailed(pool, job.index)) return givenUp();
    const zipEntry& entry = pool.archive.entries[job.index];
    Result<zipEntryReader> in = openEntry(source, entry);
    if (!in) return in.error();
    Result<file> out = openFile(job.path, openMode::truncate);
    if (!out) return out.error();
    Status copied = copyEntry(pool, job.index, *in, *out, buf);
    // The close can bring the failure of a delayed write (a full disk).
    Status closed = closeFile(*out);
    if (!copied) return copied;
    if (!closed) return closed;
    if (isUnixProgram(entry)) markExecutable(job.path);
    return {};
}

// Called with the lock held.
void recordFailure(extractPool& pool, size_t index, Error error) {
    pool.states[index] = entryState::failed;
    if (index < pool.firstFailure.load()) {
        pool.failure = std::move(error);
        pool.firstFailure.store(index);
    }
}

void ended(extractPool& pool, size_t index, Status outcome) {
    std::lock_guard lock(pool.m);
    if (outcome) {
        pool.states[index] = entryState::done;
    } else {
        recordFailure(pool, index, outcome.error());
    }
    std::erase_if(pool.writing, [&](const auto& w) { return w.second == index; });
    // The deciding thread is woken only for what it awaits, not at every file.
    if (pool.waiting == awaiting::end || (!outcome && pool.waiting != awaiting::nothing)) {
        pool.changed.notify_one();
    }
}

std::optional<extractJob> takeJob(extractPool& pool) {
    std::unique_lock lock(pool.m);
    pool.jobs.wait(lock, [&] { return !pool.queue.empty() || pool.closing; });
    if (pool.queue.empty()) return std::nullopt;
    extractJob job = std::move(pool.queue.front());
    pool.queue.pop_front();
    // Woken when half the queue is free, the deciding thread fills it in one go.
    if (pool.waiting == awaiting::room && pool.queue.size() <= pool.capacity / 2) pool.changed.notify_one();
    return job;
}

void work(extractPool& pool, zipSource source) {
    std::vector<char> buf(copyBufferSize);
    while (std::optional<extractJob> job = takeJob(pool)) {
        Status outcome = extractFile(pool, source, *job, buf);
        ended(pool, job->index, std::move(outcome));
    }
}

// Called with the lock held: passes over the entries done in a row and gives
// the percentage of the last file among them.
std::optional<int64_t> advance(extractPool& pool) {
    const size_t count = pool.states.size();
    std::optional<int64_t> percent;
    for (; pool.reported < count && pool.states[pool.reported] == entryState::done; ++pool.reported) {
        if (!pool.archive.entries[pool.reported].isDirectory) {
            percent = static_cast<int64_t>((pool.reported + 1) * 100 / count);
        }
    }
    return percent;
}

void show(progress& p, std::optional<int64_t> percent) {
    if (percent) set(p, *percent, french() ? "Installation" : "Installing");
}

// Waits, reporting whatever ends meanwhile, until ready (called with the
// lock held) holds.
template <class Ready>
void waitUntil(extractPool& pool, progress& p, awaiting what, Ready ready) {
    for (bool done = false; !done;) {
        std::optional<int64_t> percent;
        {
            std::unique_lock lock(pool.m);
            if (!ready()) {
                pool.waiting = what;
                pool.changed.wait(lock);
                pool.waiting = awaiting::nothing;
            }
            done = ready();
            percent = advance(pool);
        }
        show(p, percent);
    }
}

// An entry writing the file `writing` stands in the way of one at `key`
// when it writes that file or where a directory of it must be.
bool overlaps(const std::string& writing, const std::string& key) {
    return key.starts_with(writing) &&
           (key.size() == writing.size() || key[writing.size()] == '/' || key[writing.size()] == '\\');
}

}  // namespace

extractPool::~extractPool() {
    {
        std::lock_guard lock(m);
        closing = true;
    }
    jobs.notify_all();
    for (std::thread& t : workers) t.join();
}

unsigned extractionWorkers() {
    return std::clamp(std::thread::hardware_concurrency(), 2u, maxWorkers);
}

Result<std::unique_ptr<extractPool>> startPool(const std::string& pack, zipArchive& archive, unsigned workers) {
    auto pool = std::make_unique<extractPool>(archive);
    pool->capacity = jobsPerWorker * workers;
    if (workers == 0) pool->buffer.resize(copyBufferSize);
    for (unsigned i = 0; i < workers; ++i) {
        Result<zipSource> source = openSource(pack, archive);
        if (!source) return source.error();
        try {
            pool->workers.emplace_back(work, std::ref(*pool), std::move(*source));
        } catch (const std::system_error& e) {
            return Error{e.what()};
        }
    }
    return pool;
}

bool failureKnown(const extractPool& pool) {
    return pool.firstFailure.load() != noFailure;
}

void fail(extractPool& pool, size_t index, Error error) {
    std::lock_guard lock(pool.m);
    recordFailure(pool, index, std::move(error));
}

void markDone(extractPool& pool, size_t index) {
    std::lock_guard lock(pool.m);
    pool.states[index] = entryState::done;
}

void waitForOverlap(extractPool& pool, const std::string& key, progress& p) {
    waitUntil(pool, p, awaiting::end, [&] {
        return failureKnown(pool) ||
               std::none_of(pool.writing.begin(), pool.writing.end(), [&](const auto& w) { return overlaps(w.first, key); });
    });
}

void waitForRoom(extractPool& pool, progress& p) {
    waitUntil(pool, p, awaiting::room,
              [&] { return pool.queue.size() < pool.capacity || pool.workers.empty() || failureKnown(pool); });
}

void submit(extractPool& pool, extractJob job, std::string key) {
    {
        std::lock_guard lock(pool.m);
        pool.writing.emplace_back(std::move(key), job.index);
        if (!pool.workers.empty()) {
            pool.queue.push_back(std::move(job));
            pool.jobs.notify_one();
            return;
        }
    }
    ended(pool, job.index, extractFile(pool, pool.archive.source, job, pool.buffer));
}

void report(extractPool& pool, progress& p) {
    std::optional<int64_t> percent;
    {
        std::lock_guard lock(pool.m);
        percent = advance(pool);
    }
    show(p, percent);
}

Status finish(extractPool& pool, progress& p) {
    waitUntil(pool, p, awaiting::end, [&] { return pool.writing.empty(); });
    std::lock_guard lock(pool.m);
    if (!failureKnown(pool)) return {};
    return pool.failure;
}
