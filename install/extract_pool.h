// Worker threads that finish the files the deciding thread has made: each
// copies an entry's content into its file and closes it, so that the slow
// parts of a file (decompression, writing, and the close that a virus
// scanner holds up) run side by side and never on the deciding thread. That
// thread learns in the archive's order which entries are done, and the
// failure of the first entry in that order is the one that counts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/result.h"
#include "platform/zip.h"
#include "winui/progress.h"

// An entry whose local header is checked and whose file is made.
struct extractJob {
    size_t index = 0;   // the entry's place in the archive
    uint64_t data = 0;  // where its content starts in the archive
    file out;
    std::string path;
};

enum class entryState : uint8_t { pending, done, failed };

constexpr size_t noFailure = std::numeric_limits<size_t>::max();

struct extractPool {
    zipArchive& archive;
    std::mutex m;
    std::condition_variable jobs;     // a job queued, or closing
    std::condition_variable changed;  // a job taken, an entry ended
    std::deque<extractJob> queue;
    size_t capacity = 0;
    size_t inFlight = 0;  // jobs submitted and not ended
    std::vector<entryState> states;  // one per entry
    size_t reported = 0;             // the entries before it are done and reported
    std::atomic<size_t> firstFailure = noFailure;
    Error failure;  // the first failing entry's
    bool closing = false;
    std::vector<char> buffer;  // for the jobs run on the submitting thread
    std::vector<std::thread> workers;

    explicit extractPool(zipArchive& a) : archive(a), states(a.entries.size(), entryState::pending) {}
    ~extractPool();  // lets the workers end their jobs, then joins them
};

// The number of workers for this machine: its cores, at least 2, at most 4.
unsigned extractionWorkers();

// Starts the workers, each with its own handle of the pack. With no workers,
// jobs run on the submitting thread, one after another.
Result<std::unique_ptr<extractPool>> startPool(const std::string& pack, zipArchive& archive, unsigned workers);

// True once an entry has failed: no further entry may be started.
bool failureKnown(const extractPool& pool);
// Records the failure of an entry; the earliest entry's failure is kept.
void fail(extractPool& pool, size_t index, Error error);
// A directory entry, done at once.
void markDone(extractPool& pool, size_t index);
bool isPending(extractPool& pool, size_t index);

// Waits until the queue has room for a job or a failure is known, and until
// the entry at index (when given) has ended; reports meanwhile.
void waitForRoom(extractPool& pool, progress& p);
void waitEnded(extractPool& pool, size_t index, progress& p);
void submit(extractPool& pool, extractJob job);
// Reports the entries done since the last report, in the archive's order:
// one report for the last file among them.
void report(extractPool& pool, progress& p);
// Waits for every job, reports, and gives the first failing entry's error.
Status finish(extractPool& pool, progress& p);
