/*
 * Starts the recorder program for tests and reads back the JSON lines it writes. The record file
 * carries the results between the processes: runRecorded reads it once the child has ended, while
 * waitHeld polls it as the child from holdOpen runs on. Failed expectations go to gtest, and the
 * value-returning helpers then give a fallback.
 */
#include "recorder.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"

std::string programFile(const std::string& base) { return base + TAVRINE_EXE_SUFFIX; }

std::string recorderPath() {
    Result<std::string> own = ownPath();
    EXPECT_TRUE(own.ok()) << own.error().text;
    return joinPath(parentPath(own.ok() ? *own : "."), programFile("recorder"));
}

std::vector<nlohmann::json> readRecords(const std::string& path) {
    std::vector<nlohmann::json> records;
    Result<std::string> text = readWholeFile(path);
    // An unreadable file counts as no records, so waitHeld can poll before the helper has written.
    if (!text) return records;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
    return records;
}

nlohmann::json RecorderTest::runRecorded(processOptions options) {
    if (options.program.empty()) options.program = recorderPath();
    Result<int> status = runAndWait(options);
    EXPECT_TRUE(status.ok()) << status.error().text;
    EXPECT_EQ(status.ok() ? *status : -1, 0);
    std::vector<nlohmann::json> all = readRecords(records());
    EXPECT_EQ(all.size(), 1u);
    // Clears the file so that the next call in the same test again finds exactly one record.
    Status removed = removeFile(records());
    EXPECT_TRUE(removed.ok());
    return all.empty() ? nlohmann::json::object() : all.back();
}

process holdOpen(const std::string& pattern, std::chrono::milliseconds time, const std::string& records) {
    // The variables reach the helper alone: they are gone before anything
    // else is started.
    scopedEnv hold("TAVRINE_RECORD_HOLD", pattern);
    scopedEnv sleep("TAVRINE_RECORD_SLEEP_MS", std::to_string(time.count()));
    scopedEnv recordTo("TAVRINE_RECORD", records);
    Result<process> started = startProcess({.program = recorderPath()});
    EXPECT_TRUE(started.ok()) << started.error().text;
    return started ? *started : process{};
}

void waitHeld(const std::string& records) {
    for (auto end = monoNow() + std::chrono::seconds(30); readRecords(records).empty() && monoNow() < end;) {
        sleepFor(std::chrono::milliseconds(5));
    }
    // Reads once more, so a record landing at the deadline counts; failure leaves only this
    // function, and the caller continues.
    ASSERT_FALSE(readRecords(records).empty()) << "the helper never held its file";
}
