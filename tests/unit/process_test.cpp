/*
 * Starts a recorder program through the process functions and compares what it wrote about itself
 * with what was asked for. Environment variables set before a start steer the child: its exit
 * code, how long it sleeps, which handle it probes. Where a start must fail, an empty record list
 * shows that no recorder ran.
 */
#include <gtest/gtest.h>

#include "argv_reference.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "recorder.h"
#include "testenv.h"

namespace {

using ProcessTest = RecorderTest;

// A record without "argv" gives an empty list, so the comparison fails instead of throwing.
std::vector<std::string> argvOf(const nlohmann::json& record) { return record.value("argv", std::vector<std::string>{}); }

TEST_F(ProcessTest, ArgumentsDirectoryAndHandlesArriveAsGiven) {
    std::string work = dir.subdir("work dir é 日本");
    nlohmann::json r = runRecorded({.program = recorderPath(), .args = awkwardArguments(), .workDir = work});
    std::vector<std::string> expected = awkwardArguments();
    // The child's own list begins with the program path, which the caller does not pass in args.
    expected.insert(expected.begin(), recorderPath());
    EXPECT_EQ(argvOf(r), expected);
    EXPECT_EQ(r.value("cwd", ""), work);
    EXPECT_EQ(r.value("program", ""), recorderPath());
    for (const char* stream : {"stdin", "stdout", "stderr"}) EXPECT_EQ(r.value(stream, ""), "null") << stream;
}

TEST_F(ProcessTest, ExitStatusIsReturned) {
    // 200 does not fit a signed byte, so a status narrowed to one would come back as -56.
    for (int code : {0, 3, 200}) {
        scopedEnv exit("TAVRINE_RECORD_EXIT", std::to_string(code));
        Result<int> status = runAndWait({.program = recorderPath()});
        ASSERT_TRUE(status.ok()) << status.error().text;
        EXPECT_EQ(*status, code);
    }
}

TEST_F(ProcessTest, BareNameIsFoundInPath) {
    // The empty directory comes first in PATH, so the search has to go on after a miss.
    std::string empty = dir.subdir("empty"), bin = dir.subdir("bin dir");
    std::string installed = joinPath(bin, programFile("recorder"));
    copyProgram(recorderPath(), installed);
    scopedEnv path("PATH", empty + pathListSeparator + bin);
    Result<std::string> found = findProgram("recorder");
    ASSERT_TRUE(found.ok()) << found.error().text;
    EXPECT_EQ(*found, installed);
    nlohmann::json r = runRecorded({.program = "recorder", .args = {"x"}});
    // The bare name reaches the child as the full path that was found.
    EXPECT_EQ(argvOf(r), (std::vector<std::string>{installed, "x"}));
}

// Only PATH is searched: not the current directory, and not through a
// relative PATH entry either.
TEST_F(ProcessTest, CurrentDirectoryIsNotSearched) {
    std::string here = dir.subdir("cwd"), empty = dir.subdir("empty");
    copyProgram(recorderPath(), joinPath(here, programFile("recorder")));
    scopedCurrentDir cd(here);
    // Three entries: a directory without the program, ".", and an empty one after the last
    // separator, which POSIX shells take as the current directory.
    scopedEnv path("PATH", empty + pathListSeparator + "." + pathListSeparator);
    EXPECT_FALSE(findProgram("recorder").ok());
    Result<process> started = startProcess({.program = "recorder"});
    ASSERT_FALSE(started.ok());
    EXPECT_FALSE(started.error().text.empty());
    EXPECT_TRUE(readRecords(records()).empty());
}

TEST_F(ProcessTest, NameWithSeparatorIsNotSearched) {
    // Nothing here creates "sub", so success shows that the name is handed back without a check
    // that the file exists. "/" counts as a separator on Windows too.
    for (const std::string& name : {std::string("sub/recorder"), std::string("sub") + pathSeparator + "recorder"}) {
        Result<std::string> found = findProgram(name);
        ASSERT_TRUE(found.ok());
        EXPECT_EQ(*found, name);
    }
}

TEST_F(ProcessTest, FailedStartsReportThePlatformError) {
    // The explicit length 8 keeps the zero byte; without it the string would end at "nul".
    processOptions cases[] = {
        {.program = joinPath(dir.path(), programFile("missing"))},
        {.program = recorderPath(), .workDir = joinPath(dir.path(), "missing")},
        {.program = recorderPath(), .args = {std::string("nul\0byte", 8)}},
        {.program = dir.path()},
    };
    for (const processOptions& o : cases) {
        Result<process> started = startProcess(o);
        ASSERT_FALSE(started.ok()) << o.program << " in " << o.workDir;
        EXPECT_FALSE(started.error().text.empty());
    }
    EXPECT_TRUE(readRecords(records()).empty());
}

TEST_F(ProcessTest, TerminateEndsARunningProcess) {
    // Ten minutes, so the child cannot finish by itself before it is terminated.
    scopedEnv sleep("TAVRINE_RECORD_SLEEP_MS", "600000");
    Result<process> started = startProcess({.program = recorderPath()});
    ASSERT_TRUE(started.ok()) << started.error().text;
    Status ended = terminateProcess(*started);
    EXPECT_TRUE(ended.ok()) << ended.error().text;
    Result<int> status = waitProcess(*started);
    ASSERT_TRUE(status.ok()) << status.error().text;
    EXPECT_NE(*status, 0);
}

// The child gets the null device and nothing else of the launcher's, even a
// handle the launcher made inheritable.
TEST_F(ProcessTest, NoOtherHandleIsInherited) {
    std::string probeFile = joinPath(dir.path(), "probe");
    ASSERT_TRUE(writeWholeFile(probeFile, std::string(12345, 'x')).ok());
    inheritableFile probe(probeFile);
    // A negative number would make the check below meaningless, so the test stops here.
    ASSERT_GE(probe.number(), 0);
    scopedEnv pass("TAVRINE_RECORD_PROBE", std::to_string(probe.number()));
    nlohmann::json r = runRecorded({});
    // The default 0 differs from -1, so a record without "probe" fails too.
    EXPECT_EQ(r.value("probe", 0), -1);
}

}  // namespace
