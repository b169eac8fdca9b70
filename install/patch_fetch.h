// Fetching the records of a patch: byte ranges of the pack, several requests
// in flight, each record decoded and checked into a file of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/download.h"
#include "install/file_index.h"
#include "platform/result.h"
#include "winui/progress.h"

// Records that touch, in the pack's order: one request.
struct fetchRange {
    std::vector<const indexLine*> records;
};

// Joins the records (in any order) into ranges: each record starts a new
// range unless it begins where the previous one ended.
std::vector<fetchRange> joinRanges(std::vector<const indexLine*> records);

enum class fetchOutcome { fetched, fallback };

// Fetches the ranges from url into store, each record into
// "<store>/<sha256>" once its size and digest match its line. A range
// answered other than 206 with the Content-Range asked for, or a record that
// disagrees with its line, gives fallback; a range whose every attempt fails
// gives the pack download's error. Progress tells the bytes of all ranges.
Result<fetchOutcome> fetchRecords(const std::string& url, const std::vector<fetchRange>& ranges,
                                  const std::string& store, progress& p, const downloadTuning& tuning);
