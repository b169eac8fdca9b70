// The recorder fixture: a small program that appends one JSON line per start
// (its argv, command line, working directory, program path, start-up flags,
// standard handles) and exits with TAVRINE_RECORD_EXIT. Tests copy it under
// the name of the program they stand in for (the game, "powershell").
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "testenv.h"

// The recorder built beside this test executable.
std::string recorderPath();
// base with this platform's executable suffix (".exe" on Windows).
std::string programFile(const std::string& base);
// The records of a record file, one per start, oldest first; none when the
// file does not exist.
std::vector<nlohmann::json> readRecords(const std::string& path);

// Starts the recorder as another process that holds a file open without
// delete sharing (Windows only), as a virus scanner does, for the time given;
// a pattern ending in "*" waits for the first file whose name begins so. Its
// record lands in records once it holds the file.
process holdOpen(const std::string& pattern, std::chrono::milliseconds time, const std::string& records);
// Waits (up to 30 s) until the file is held, as its record shows.
void waitHeld(const std::string& records);

// A test whose started recorders write to records() in a fresh directory.
class RecorderTest : public ::testing::Test {
protected:
    tempDir dir;
    std::string records() const { return joinPath(dir.path(), "records.jsonl"); }
    // Runs the program (the recorder when none is named) to its end, expects
    // the exit status 0, and gives the one record it wrote.
    nlohmann::json runRecorded(processOptions options);

private:
    scopedEnv recordTo_{"TAVRINE_RECORD", records()};
};
