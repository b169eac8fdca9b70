// The progress window: a PowerShell process drawing a Windows Forms window
// that polls the progress file in the data directory every 200 ms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/process.h"

struct progress {
    std::string file;  // the progress file's full path
    process cmd;       // the window's process; empty when it did not start
    std::string script;  // the progress script's full path
    std::string shown;   // what the progress file was last set to hold
};

// The progress script that polls progressFile: a fixed template with the
// path as a PowerShell literal, led by a UTF-8 byte-order mark only when the
// script holds a non-ASCII byte.
std::string progressScript(std::string_view progressFile);

// Writes the first content and the script, starts the window, never fails.
progress startProgress();
// Rewrites the progress file as "<percent>|<text>" unless it holds that
// already (an extraction reports after every file, most of them with the
// same percentage); failures are ignored.
void set(progress& p, int64_t percent, const std::string& text);
// Writes "done" and, when the window started, kills it 1.5 s later in the
// background. Returns at once.
void close(progress& p);

// Closes the progress window on every way out of the work it shows.
struct windowGuard {
    progress& p;
    ~windowGuard() { close(p); }
};
