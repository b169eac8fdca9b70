// The resumable, verified download of the game pack.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/result.h"
#include "update/documents.h"
#include "winui/progress.h"

// Fetches "game/<Pack>" into dest through dest + ".part", resuming it, in at
// most four attempts, and renames it to dest once its SHA-256 matches.
Status download(const manifest& m, const std::string& dest, progress& p);

// The timings of a download; tests shorten them.
struct downloadTuning {
    // A transfer that receives no byte for this long ends as a failed read,
    // so the next attempt resumes from the partial file.
    std::chrono::milliseconds stall{60000};
    // The pause after a request that could not be sent.
    std::chrono::milliseconds pause{2000};
};

// download() from another server base ("https://host/path/").
Status downloadFrom(const std::string& base, const manifest& m, const std::string& dest, progress& p,
                    const downloadTuning& tuning);

// One progress report: the percentage and the line of text shown with it.
struct downloadReport {
    int64_t percent = 0;
    std::string text;
};
// The report for `bytes` of a pack of `size` (> 0) bytes, in French or English.
downloadReport reportFor(int64_t bytes, int64_t size, bool french);
