#include "update/self_update.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cmd/tavrine-desktop/settings.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sha256.h"
#include "tests/unit/recorder.h"
#include "tests/unit/served_documents.h"
#include "tests/unit/testenv.h"
#include "tests/unit/testserver.h"

namespace {

const std::string oldBytes = "the launcher that runs now";
const std::string exeTarget = "/tavrine/Tavrine.exe";
const int64_t noLimit = int64_t{1} << 40;

std::string digestOf(const std::string& bytes) {
    sha256 h = std::move(newSha256().value());
    sha256Update(h, bytes.data(), bytes.size());
    return digestText(sha256Final(h));
}

// Serves bytes as the new executable, with no fault rules and an empty log.
void serve(const std::string& bytes) { serveDocument("Tavrine.exe", bytes); }

// The recorder fixture stands in for the new launcher.
const std::string& recorderBytes() {
    static const std::string bytes = readWholeFile(recorderPath()).value();
    return bytes;
}

size_t executableRequests() {
    std::vector<loggedRequest> log = requestLog();
    return std::count_if(log.begin(), log.end(), [](const loggedRequest& r) { return r.path == exeTarget; });
}

std::string contentOf(const std::string& path) {
    Result<std::string> text = readWholeFile(path);
    return text ? *text : "<" + text.error().text + ">";
}

// A temporary folder holding the "running launcher", with the test server
// cleared and nothing served; started launchers record themselves in one file.
class SelfUpdateTest : public testing::Test {
protected:
    void SetUp() override {
        clearFaults();
        clearRequestLog();
        removeFile(testRootPath("tavrine/Tavrine.exe"));
        own = launcherIn(dir.path());
    }
    void TearDown() override {
        // A started launcher may still be ending and hold its file a moment.
        for (int i = 0; i < 100 && !removeTree(dir.path()); ++i) sleepFor(std::chrono::milliseconds(50));
    }

    static std::string launcherIn(const std::string& folder) {
        std::string path = joinPath(folder, "Tavrine.exe");
        EXPECT_TRUE(writeWholeFile(path, oldBytes));
        return path;
    }

    static selfUpdateSetup setupFor(const std::string& path, int64_t maxBytes = noLimit) {
        return {documentBase(), [path] { return Result<std::string>(path); }, {"a", "b c"}, maxBytes};
    }

    bool update(const std::string& digest, int64_t maxBytes = noLimit) {
        return selfUpdateFrom({"9.9.9", digest, 0}, setupFor(own, maxBytes));
    }

    // The records of the started launchers once n are there: they run on
    // their own, so this waits for them a while.
    std::vector<nlohmann::json> started(size_t n) {
        std::vector<nlohmann::json> lines = readRecords(records);
        for (auto end = monoNow() + std::chrono::seconds(30); lines.size() < n && monoNow() < end;) {
            sleepFor(std::chrono::milliseconds(20));
            lines = readRecords(records);
        }
        return lines;
    }

    // Nothing moved: the running launcher in place, no new or previous file.
    void expectUntouched() {
        EXPECT_EQ(contentOf(own), oldBytes);
        EXPECT_FALSE(pathExists(own + ".new"));
        EXPECT_FALSE(pathExists(own + ".old"));
    }

    tempDir dir;
    std::string records = joinPath(dir.path(), "records.jsonl");
    scopedEnv recordTo{"TAVRINE_RECORD", records};
    std::string own;
};

struct gateCase {
    const char* name;
    std::string version;
    size_t digestLength;
    bool ownPathKnown;
    bool attempted;
};

TEST_F(SelfUpdateTest, GateDecidesWhetherTheExecutableIsRequested) {
    const std::string same = launcherVersion;
    const gateCase cases[] = {
        {"same version", same, 64, true, false},
        {"empty version", "", 64, true, false},
        {"digest of 63 bytes", "9.9.9", 63, true, false},
        {"digest of 65 bytes", "9.9.9", 65, true, false},
        {"own path unknown", "9.9.9", 64, false, false},
        {"leading space", " " + same, 64, true, true},
        {"trailing space", same + " ", 64, true, true},
        {"older version", "1.0.2", 64, true, true},
    };
    for (const gateCase& c : cases) {
        SCOPED_TRACE(c.name);
        clearRequestLog();
        // A leftover of an earlier run shows whether the files were touched.
        ASSERT_TRUE(writeWholeFile(own + ".new", "leftover"));
        selfUpdateSetup setup = setupFor(own);
        if (!c.ownPathKnown) setup.ownPath = [] { return Result<std::string>(Error{"unknown"}); };
        EXPECT_FALSE(selfUpdateFrom({c.version, std::string(c.digestLength, 'a'), 0}, setup));
        EXPECT_EQ(executableRequests(), c.attempted ? 1u : 0u);
        EXPECT_EQ(pathExists(own + ".new"), !c.attempted);
        EXPECT_EQ(contentOf(own), oldBytes);
    }
}

TEST_F(SelfUpdateTest, GoodUpdateSwapsAndStartsTheNewLauncher) {
    serve(recorderBytes());
    ASSERT_TRUE(update(digestOf(recorderBytes())));

    EXPECT_EQ(contentOf(own), recorderBytes());
    EXPECT_EQ(contentOf(own + ".old"), oldBytes);
    EXPECT_FALSE(pathExists(own + ".new"));
    std::vector<loggedRequest> log = requestLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, exeTarget);
    EXPECT_EQ(log[0].headers.count("x-tavrine-app"), 0u);

    std::vector<nlohmann::json> launched = started(1);
    ASSERT_EQ(launched.size(), 1u);
    const nlohmann::json& record = launched[0];
    EXPECT_EQ(record["argv"], nlohmann::json({own, "a", "b c"}));
    EXPECT_EQ(record["cwd"], currentDirectory());
    if (pathSeparator == '\\') {
        EXPECT_EQ(record["startupFlags"].get<int>() & 1, 1);  // STARTF_USESHOWWINDOW
        EXPECT_EQ(record["showWindow"], 0);                    // SW_HIDE
        // CREATE_NO_WINDOW: without it the recorder would share a console
        // window of this run, when it has one.
        EXPECT_EQ(record["console"], false);
    }
}

TEST_F(SelfUpdateTest, BodyIsCutAtTheLimitAndTheCutBytesAreVerified) {
    const std::string& program = recorderBytes();
    serve(program + std::string(4096, 'x'));
    ASSERT_TRUE(update(digestOf(program), static_cast<int64_t>(program.size())));
    EXPECT_EQ(contentOf(own), program);
    EXPECT_EQ(started(1).size(), 1u);
}

struct refusalCase {
    const char* name;
    bool served;
    std::string faults;
    bool upperCase;
    int64_t maxBytes;
};

TEST_F(SelfUpdateTest, RefusedDownloadLeavesTheLauncherAsItWas) {
    const std::string body(1000, 'n');
    const refusalCase cases[] = {
        {"not found", false, "[]", false, noLimit},
        {"digest in upper case", true, "[]", true, noLimit},
        {"connection cut", true, R"([{"path": "/tavrine/Tavrine.exe", "cut_after": 100}])", false, noLimit},
        {"body over the limit, digest of the whole", true, "[]", false, 999},
    };
    for (const refusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        removeFile(testRootPath("tavrine/Tavrine.exe"));
        if (c.served) serve(body);
        clearRequestLog();
        setFaults(c.faults);
        ASSERT_TRUE(writeWholeFile(own + ".new", "left by a crash"));
        std::string digest = digestOf(body);
        if (c.upperCase) std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);

        EXPECT_FALSE(update(digest, c.maxBytes));
        EXPECT_EQ(executableRequests(), 1u);
        expectUntouched();
    }
}

TEST_F(SelfUpdateTest, OwnPathThatCannotMoveStaysInPlace) {
    // A non-empty directory at the previous executable's path can be neither
    // deleted as a file nor replaced by the rename, whoever runs the test.
    ASSERT_TRUE(makeDirs(joinPath(own + ".old", "kept")));
    serve(recorderBytes());
    EXPECT_FALSE(update(digestOf(recorderBytes())));
    EXPECT_EQ(contentOf(own), oldBytes);
    EXPECT_FALSE(pathExists(own + ".new"));
    EXPECT_TRUE(isDirectory(joinPath(own + ".old", "kept")));
}

TEST_F(SelfUpdateTest, NewLauncherThatCannotStartIsRolledBack) {
    const std::string notAProgram = "plain text, not a program";
    serve(notAProgram);
    EXPECT_FALSE(update(digestOf(notAProgram)));
    EXPECT_EQ(executableRequests(), 1u);
    expectUntouched();
}

// Two launchers started together both see the new version and update the
// same executable at once. Whatever the interleaving, a whole launcher, old
// or new, must stand at the own path afterwards, and nothing else be left.
TEST_F(SelfUpdateTest, ConcurrentUpdatesLeaveAWholeLauncher) {
    // Padding makes the two downloads overlap; it does not stop the program.
    const std::string fresh = recorderBytes() + std::string(1 << 20, '\0');
    serve(fresh);
    const std::string digest = digestOf(fresh);
    // In every other round one of the two loses its connection half way.
    const std::string cutOne =
        R"([{"path": "/tavrine/Tavrine.exe", "times": 1, "cut_after": )" + std::to_string(fresh.size() / 2) + "}]";
    size_t launched = 0;  // records of started launchers so far
    for (int round = 0; round < 20; ++round) {
        std::atomic<size_t> handedOver = 0;
        SCOPED_TRACE("round " + std::to_string(round));
        setFaults(round % 2 ? cutOne : "[]");
        std::string folder = dir.subdir(std::to_string(round));
        std::string path = launcherIn(folder);
        auto run = [&] { handedOver += selfUpdateFrom({"9.9.9", digest, 0}, setupFor(path)) ? 1 : 0; };
        std::thread first(run), second(run);
        first.join();
        second.join();

        std::string now = contentOf(path);
        EXPECT_TRUE(now == oldBytes || now == fresh)
            << "own path holds " << (now.size() < 100 ? now : std::to_string(now.size()) + " bytes");
        EXPECT_FALSE(pathExists(path + ".new"));
        const size_t seen = started(launched + handedOver).size();
        if (underWine()) {
            // Wine's loader opens the new image by its path after the start
            // has returned, so the other launcher's swap can take it away;
            // Windows has the image mapped before CreateProcess returns.
            EXPECT_LE(seen, launched + handedOver) << "a launcher started that was not handed over to";
        } else {
            EXPECT_EQ(seen, launched + handedOver) << "a launcher handed over to did not run";
        }
        launched = seen;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "Tavrine.exe" || name == "Tavrine.exe.old") << name << " left beside it";
        }
    }
}

// A start after a self-update removes the previous executable and the
// private downloads that killed runs left, and no other file of a like name.
TEST_F(SelfUpdateTest, NextStartRemovesOnlyItsOwnLeftovers) {
    const std::vector<std::string> leftovers = {own + ".old", own + ".new.0123456789abcdef"};
    const std::vector<std::string> kept = {
        own + ".new.FEDCBA9876543210",      // upper-case digits
        own + ".new.0123456789abcde",       // one digit short
        own + ".new.0123456789abcdef0",     // one digit more
        own + ".new.0123456789abcdeg",      // not a hex digit
        own + ".new.0123456789abcdef.txt",  // something after
        own + ".new",                       // the shared download path of the self-update
        own + ".old.0123456789abcdef",
        joinPath(dir.path(), "Other.exe.new.0123456789abcdef"),
        joinPath(dir.path(), "Tavrine.ex.new.0123456789abcdef"),
    };
    for (const std::string& path : leftovers) ASSERT_TRUE(writeWholeFile(path, "left"));
    for (const std::string& path : kept) ASSERT_TRUE(writeWholeFile(path, "foreign"));

    removeSelfUpdateLeftovers(own);
    for (const std::string& path : leftovers) EXPECT_FALSE(pathExists(path)) << path;
    for (const std::string& path : kept) EXPECT_EQ(contentOf(path), "foreign") << path;
    EXPECT_EQ(contentOf(own), oldBytes);
}

// The download a self-update is writing beside own, once bytes have reached
// it (the writer holds it by then), other than skip; empty when none comes
// within 30 s.
std::string downloadUnderWay(const std::string& own, const std::string& skip) {
    const std::string folder = parentPath(own);
    for (auto end = monoNow() + std::chrono::seconds(30); monoNow() < end;) {
        Result<std::vector<std::string>> names = listDirectory(folder);
        for (const std::string& name : names ? *names : std::vector<std::string>{}) {
            const std::string path = joinPath(folder, name);
            Result<int64_t> size = fileSize(path);
            if (path.starts_with(own + ".new.") && path != skip && size && *size > 0) return path;
        }
        sleepFor(std::chrono::milliseconds(5));
    }
    return "";
}

// A second launcher starts while the first downloads its successor: its
// sweep removes what a killed run left, not the download in progress, and
// the first one's update goes through.
TEST_F(SelfUpdateTest, SweepLeavesTheDownloadInProgress) {
    const std::string fresh = recorderBytes() + std::string(1 << 20, '\0');
    serve(fresh);
    // 64 KiB every 0.1 s: the download lasts two seconds or more.
    setFaults(R"([{"path": "/tavrine/Tavrine.exe", "chunk_delay": 0.1}])");
    const std::string killed = own + ".new.0123456789abcdef";
    ASSERT_TRUE(writeWholeFile(killed, "left by a killed run"));
    std::atomic<bool> updated = false;
    std::thread first([&] { updated = update(digestOf(fresh)); });
    const std::string downloading = downloadUnderWay(own, killed);
    removeSelfUpdateLeftovers(own);
    const bool kept = !downloading.empty() && pathExists(downloading);
    first.join();

    EXPECT_FALSE(downloading.empty()) << "no download came";
    EXPECT_TRUE(kept) << "the sweep removed the download in progress";
    EXPECT_FALSE(pathExists(killed));
    EXPECT_TRUE(updated);
    EXPECT_TRUE(contentOf(own) == fresh) << "the new launcher does not stand at the own path";
    EXPECT_EQ(started(1).size(), 1u);
}

struct heldExecutableCase {
    const char* name;
    std::chrono::milliseconds time;
    bool done;
};

// Another process (a scanner) holds the previous executable when the next
// start deletes it: a moment is waited out, a longer hold leaves it there.
TEST_F(SelfUpdateTest, PreviousExecutableHeldAMomentIsStillRemoved) {
    if (!waitsForHeldFiles) GTEST_SKIP() << "only Windows keeps an open file from being deleted";
    const heldExecutableCase cases[] = {{"held a moment", std::chrono::milliseconds(500), true},
                                        {"held too long", std::chrono::milliseconds(3500), false}};
    int round = 0;
    for (const heldExecutableCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeWholeFile(own + ".old", "previous"));
        const std::string held = joinPath(dir.path(), "held" + std::to_string(round++) + ".jsonl");
        process helper = holdOpen(own + ".old", c.time, held);
        waitHeld(held);
        removeSelfUpdateLeftovers(own);
        EXPECT_EQ(pathExists(own + ".old"), !c.done);
        EXPECT_TRUE(waitProcess(helper).ok());
    }
}

// The helper seizes the download while the server holds the body back, and
// keeps it past the end of the download.
TEST_F(SelfUpdateTest, NewExecutableHeldAMomentIsStillSwappedIn) {
    if (!waitsForHeldFiles) GTEST_SKIP() << "only Windows keeps an open file from being renamed";
    const heldExecutableCase cases[] = {{"held a moment", std::chrono::milliseconds(2500), true},
                                        {"held too long", std::chrono::milliseconds(5000), false}};
    int round = 0;
    for (const heldExecutableCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own: a launcher started by the round before runs from its file.
        const std::string folder = dir.subdir(std::to_string(round++));
        const std::string path = launcherIn(folder);
        serve(recorderBytes());
        setFaults(R"([{"path": "/tavrine/Tavrine.exe", "stall_body": 2}])");
        const std::string held = joinPath(folder, "held.jsonl");
        process helper = holdOpen(path + ".new.*", c.time, held);

        EXPECT_EQ(selfUpdateFrom({"9.9.9", digestOf(recorderBytes()), 0}, setupFor(path)), c.done);
        EXPECT_FALSE(readRecords(held).empty()) << "the helper did not hold the download";
        EXPECT_EQ(contentOf(path), c.done ? recorderBytes() : oldBytes);
        EXPECT_EQ(pathExists(path + ".old"), c.done);
        EXPECT_TRUE(waitProcess(helper).ok());
    }
}

}  // namespace
