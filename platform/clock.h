// Monotonic time and sleep.
#pragma once

#include <chrono>

using monoClock = std::chrono::steady_clock;

inline monoClock::time_point monoNow() { return monoClock::now(); }
void sleepFor(std::chrono::milliseconds d);
