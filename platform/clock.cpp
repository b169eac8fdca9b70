/*
 * Blocks the calling thread for at least the given time; a zero or negative duration does not
 * wait.
 */
#include <chrono>
#include <thread>

#include "platform/clock.h"

void sleepFor(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }
