#include "recorder.h"

#include <gtest/gtest.h>

#include <sstream>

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
    Status removed = removeFile(records());
    EXPECT_TRUE(removed.ok());
    return all.empty() ? nlohmann::json::object() : all.back();
}
