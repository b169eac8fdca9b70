// Work spread over a few threads: reading and hashing large files is the
// longest step of a patch, and it goes as fast as the cores allow.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

// Calls job(i, buffer) for every i below count, on extractionWorkers()
// threads (the caller's among them; fewer when a thread cannot start), each
// thread with a buffer of its own of bufferSize bytes. Returns when all are done.
void forEachInParallel(size_t count, size_t bufferSize, const std::function<void(size_t, std::vector<char>&)>& job);
