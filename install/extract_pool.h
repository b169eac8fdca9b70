// Worker threads that extract the entries the deciding thread hands them:
// each checks an entry's local header, makes its file, copies the content
// into it and closes it, so that the slow parts of a file (making it,
// decompression, writing, and the close that a virus scanner holds up) run
// side by side and never on the deciding thread. That thread learns in the
// archive's order which entries are done, and the failure of the first
// entry in that order is the one that counts.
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
#include <utility>
#include <vector>

#include "platform/result.h"
#include "platform/zip.h"
#include "winui/progress.h"

// A file entry whose name is checked and whose directories are made.
struct extractJob {
    size_t index = 0;  // the entry's place in the archive
    std::string path;
};

enum class entryState : uint8_t { pending, done, failed };
enum class awaiting : uint8_t { nothing, room, end };

constexpr size_t noFailure = std::numeric_limits<size_t>::max();

struct extractPool {
    zipArchive& archive;
    std::mutex m;
    std::condition_variable jobs;     // for the workers: a job queued, or closing
    std::condition_variable changed;  // for the deciding thread: what it awaits
    awaiting waiting = awaiting::nothing;
    std::deque<extractJob> queue;
    size_t capacity = 0;
    std::vector<std::pair<std::string, size_t>> writing;  // entries submitted and not ended: file key, index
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

// Waits, reporting meanwhile, until no entry being written has the file key
// key or one of its parent directories' keys, or until a failure is known.
void waitForOverlap(extractPool& pool, const std::string& key, progress& p);
// Waits, reporting meanwhile, until the queue has room or a failure is known.
void waitForRoom(extractPool& pool, progress& p);
// Queues the job, or runs it at once when there are no workers.
void submit(extractPool& pool, extractJob job, std::string key);
// Reports the entries done since the last report, in the archive's order:
// one report for the last file among them.
void report(extractPool& pool, progress& p);
// Waits for every job, reports, and gives the first failing entry's error.
Status finish(extractPool& pool, progress& p);
