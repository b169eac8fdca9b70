// The run log: whole lines with time and process id, secrets masked, the
// size limit, and a file that cannot be opened costing the run nothing.
#include "platform/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "tests/unit/tempdir.h"

namespace {

// Splits the file at its line feeds and leaves them out. An unreadable file gives no lines, so
// callers have to check the count.
std::vector<std::string> linesOf(const std::string& path) {
    Result<std::string> text = readWholeFile(path);
    std::vector<std::string> lines;
    if (!text) return lines;
    size_t start = 0;
    for (size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text->substr(start, end - start));
    }
    // After the loop start is one past the last line feed, which is the file's size only if the
    // text ends with one. An empty file passes as 0 and 0.
    EXPECT_EQ(start, text->size()) << "a last line without its line feed";
    return lines;
}

class LogTest : public ::testing::Test {
protected:
    // Closes the log even when a failed ASSERT left the test early, and before the temporary
    // directory goes with the fixture.
    void TearDown() override { closeLog(); }
    // Has to stay above path, whose initial value is built from it: members are initialised in the
    // order of their declaration.
    tempDir tmp;
    std::string path = joinPath(tmp.path(), "launcher.log");
};

TEST_F(LogTest, LinesCarryTimeAndProcessAndNeverASecret) {
    openLog(path, {"SECRETKEY123"});
    logLine("start: --key=SECRETKEY123 and SECRETKEY123SECRETKEY123");
    logLine("two\nlines");
    closeLog();
    std::vector<std::string> lines = linesOf(path);
    ASSERT_EQ(lines.size(), 2u);
    const std::regex head(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(\d+)\] (.*))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, head)) << lines[0];
    EXPECT_EQ(m[1].str(), std::to_string(currentProcessId()));
    // Each occurrence becomes three asterisks, so two secrets side by side give six.
    EXPECT_EQ(m[2].str(), "start: --key=*** and ******");
    ASSERT_TRUE(std::regex_match(lines[1], m, head)) << lines[1];
    // The line feed inside the message became a space, which keeps one call to one line of the
    // file.
    EXPECT_EQ(m[2].str(), "two lines");
}

TEST_F(LogTest, ALogPastTheLimitIsKeptAsTheOlderOne) {
    // One byte past the limit; big.substr(1) below is exactly the limit and must not be rotated.
    const std::string big(logRotationBytes + 1, 'x');
    struct {
        const char* name;
        std::string before;
        bool rotated;
    } cases[] = {{"at the limit", big.substr(1), false}, {"past the limit", big, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeWholeFile(path + ".1", "older").ok());
        ASSERT_TRUE(writeWholeFile(path, c.before).ok());
        openLog(path, {});
        logLine("new run");
        closeLog();
        Result<std::string> older = readWholeFile(path + ".1");
        ASSERT_TRUE(older.ok());
        // Without rotation the older file still holds the 5 bytes of "older"; with it, the former
        // log has replaced them.
        EXPECT_EQ(older->size(), c.rotated ? c.before.size() : 5u);
        Result<std::string> current = readWholeFile(path);
        ASSERT_TRUE(current.ok());
        EXPECT_EQ(current->starts_with(c.before), !c.rotated);
        EXPECT_TRUE(current->ends_with("new run\n"));
    }
}

TEST_F(LogTest, ThreadsAppendWholeLines) {
    openLog(path, {});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) logLine("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    for (std::thread& t : threads) t.join();
    closeLog();
    std::set<std::string> seen;
    const std::regex line(R"(.* \[\d+\] (thread \d line \d+))");
    for (const std::string& l : linesOf(path)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        // The set drops repeats, so 4 threads of 500 lines reach 2000 only if none is lost. The
        // order is left open.
        seen.insert(m[1].str());
    }
    EXPECT_EQ(seen.size(), 2000u);
}

// A directory where the log should be: the lines go nowhere, and nothing fails.
TEST_F(LogTest, ALogThatCannotBeOpenedIsSkipped) {
    ASSERT_TRUE(makeDirs(joinPath(path, "inside")).ok());
    openLog(path, {});
    logLine("lost");
    closeLog();
    EXPECT_TRUE(isDirectory(path));
    Result<std::vector<std::string>> names = listDirectory(path);
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(names->size(), 1u);
}

}  // namespace
