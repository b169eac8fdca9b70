/*
 * Threads draw indexes from one shared atomic counter, so a slow item holds up only its own
 * thread.
 */
#include "install/parallel.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "install/extract_pool.h"

void forEachInParallel(size_t count, size_t bufferSize, const std::function<void(size_t, std::vector<char>&)>& job) {
    std::atomic<size_t> next = 0;
    auto work = [&] {
        std::vector<char> buffer(bufferSize);
        for (size_t i; (i = next++) < count;) job(i, buffer);
    };
    std::vector<std::thread> helpers;
    // Counts from 1 because the caller works too: 4 workers and a count of 3 start two helpers.
    for (unsigned t = 1; t < extractionWorkers() && t < count; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads, the same result
        }
    }
    work();
    for (std::thread& t : helpers) t.join();
}
