/*
 * Runs the pack download against the local test server: a test sets faults, calls run(), then
 * judges the returned Status, the destination and partial files, the logged Range headers and the
 * progress file. The first test needs no server and checks the report's arithmetic alone. The
 * fixture resets its state once per test, so tests that loop over cases clear the request log and
 * put the files back themselves.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cctype>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cmd/tavrine-desktop/appdir.h"
#include "cmd/tavrine-desktop/settings.h"
#include "download_fixture.h"
#include "platform/clock.h"

namespace {

using std::chrono::milliseconds;

TEST(DownloadReport, MegabytesRoundDownAndPercentFromBytes) {
    constexpr int64_t mib = int64_t{1} << 20;
    // The percentage comes from the bytes, not from the rounded megabytes: 1,048,575 of 3,149,824
    // bytes is 33.29, given as 33 beside "0 / 3 MB". The 3 GiB row needs 64-bit counts. A count
    // past the size is not capped, so 150 of 100 gives 150.
    struct {
        int64_t bytes, size;
        bool french;
        int64_t percent;
        std::string text;
    } cases[] = {
        {5 * mib + 10, 100 * mib, false, 5, "Downloading the game 5 / 100 MB"},
        {5 * mib + 10, 100 * mib, true, 5, "Telechargement du jeu 5 / 100 MB"},
        {mib - 1, 3 * mib + 4096, false, 33, "Downloading the game 0 / 3 MB"},
        {3 * 1024 * mib + 1, 4 * 1024 * mib, false, 75, "Downloading the game 3072 / 4096 MB"},
        {150, 100, false, 150, "Downloading the game 0 / 0 MB"},
    };
    for (const auto& c : cases) {
        downloadReport r = reportFor(c.bytes, c.size, c.french);
        EXPECT_EQ(r.percent, c.percent) << c.text;
        EXPECT_EQ(r.text, c.text);
    }
}

// The connection breaks after N bytes; the next attempt asks for the rest at
// once, without the pause that follows an unsent request.
TEST_F(DownloadTest, ResumesAfterACutAtAnyOffset) {
    const int64_t size = m.Size;
    for (int64_t cut : {int64_t{0}, int64_t{1}, int64_t{16384}, int64_t{262144}, int64_t{262145}, size - 1}) {
        SCOPED_TRACE("cut after " + std::to_string(cut));
        (void)removeFile(dest);
        clearRequestLog();
        setFaults(R"([{"path": "/game/pack.bin", "times": 1, "cut_after": )" + std::to_string(cut) + "}]");
        auto started = monoNow();
        Status s = run();
        ASSERT_TRUE(s.ok()) << s.error().text;
        // The pause is 5 seconds, far longer than this transfer takes over loopback, so a single
        // pause taken by mistake fails here.
        EXPECT_LT(monoNow() - started, tuning.pause);
        EXPECT_EQ(content(dest), pack);
        EXPECT_FALSE(pathExists(part));
        // A cut at 0 leaves nothing to resume, so the second request carries no Range; a cut at
        // 16384 gives "bytes=16384-".
        EXPECT_EQ(ranges(), (std::vector<std::string>{"", cut > 0 ? range(cut) : ""}));
    }
    // Holds the last round only. The copy is not const because operator[] on the headers inserts
    // an empty value for a missing name, which then fails the comparison.
    std::vector<loggedRequest> log = requestLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].headers["x-tavrine-app"], appKey);
}

TEST_F(DownloadTest, WholeAnswerToARangeIsWrittenFromTheStart) {
    // Appending the answer to these 1,000 bytes would spoil the digest and cost further requests,
    // which the single range expected below rules out.
    ASSERT_TRUE(writeWholeFile(part, std::string(1000, 'x')).ok());
    setFaults(R"([{"path": "/game/pack.bin", "ignore_range": true}])");
    Status s = run();
    ASSERT_TRUE(s.ok()) << s.error().text;
    EXPECT_EQ(content(dest), pack);
    EXPECT_EQ(ranges(), (std::vector<std::string>{range(1000)}));
}

// Any status but 200 and 206 ends the download after one request and leaves
// the partial file as it was.
TEST_F(DownloadTest, OtherStatusesStopAtOnce) {
    // In the 416 row the partial file is the whole pack of 1,060,921 bytes while Size claims 100
    // more, so it counts as incomplete and the request starts just where the served file ends.
    struct {
        const char* name;
        std::string pack, partial, faults;
        int64_t size;
        std::string error;
    } cases[] = {
        {"missing pack", "missing.bin", "abc", "[]", m.Size, "download: server answered 404"},
        {"range past the end", "pack.bin", pack, "[]", m.Size + 100, "download: server answered 416"},
        {"server error", "pack.bin", pack.substr(0, 1000), R"([{"path": "/game/pack.bin", "status": 500}])",
         m.Size, "download: server answered 500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearRequestLog();
        setFaults(c.faults);
        ASSERT_TRUE(writeWholeFile(part, c.partial).ok());
        m.Pack = c.pack;
        m.Size = c.size;
        Status s = run();
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().text, c.error);
        EXPECT_EQ(requestLog().size(), 1u);
        EXPECT_EQ(content(part), c.partial);
        EXPECT_FALSE(pathExists(dest));
    }
}

// Through the CONNECT proxy, which counts the attempts, to a closed port: the
// request is never sent, and each of the four failures is followed by the pause.
TEST_F(DownloadTest, UnsentRequestsArePausedFourTimes) {
    scopedEnv proxy{"HTTPS_PROXY", testProxyUrl()}, lowerProxy{"https_proxy", testProxyUrl()};
    scopedEnv noProxy{"NO_PROXY", std::nullopt}, lowerNoProxy{"no_proxy", std::nullopt};
    clearProxyLog();
    ASSERT_TRUE(writeWholeFile(part, pack.substr(0, 1000)).ok());
    // Four pauses of 500 ms keep the test near 2 seconds; three would end at about 1.5 and miss
    // the lower bound below.
    tuning.pause = milliseconds(500);
    auto started = monoNow();
    Status s = run("https://127.0.0.1:1/");
    auto elapsed = monoNow() - started;
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text, "download failed");
    EXPECT_EQ(proxyLog(), std::vector<std::string>(4, "127.0.0.1:1"));
    EXPECT_GE(elapsed, 4 * tuning.pause);
    EXPECT_EQ(content(part), pack.substr(0, 1000));
}

// What the partial file and the manifest's Size and digest lead to.
TEST_F(DownloadTest, PartialFileAndManifestCases) {
    // Same length as the pack with one bit changed, so only the digest tells them apart.
    std::string wrong = pack;
    wrong.back() ^= 1;
    const std::string right = m.SHA256;
    std::string upper = right;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Four requests without a Range: a whole download that fails its digest leaves nothing to
    // resume.
    const std::vector<std::string> four(4, "");
    struct {
        const char* name;
        std::optional<std::string> partial;
        int64_t size;
        std::string digest, error;  // error "" for success
        std::vector<std::string> ranges;
    } cases[] = {
        {"complete and right: renamed without a request", pack, m.Size, right, "", {}},
        {"complete and wrong: deleted, then fetched whole", wrong, m.Size, right, "", {""}},
        {"longer than Size: deleted before the request", pack + "tail", m.Size, right, "", {""}},
        {"Size 0: fetched whole, no Range", "leftover", 0, right, "", {""}},
        {"Size 0 and a wrong digest: four whole downloads", std::nullopt, 0, digestOf("x"), "download failed", four},
        {"negative Size: no request", "leftover", -1, right, "download failed", {}},
        {"upper-case digest never matches", std::nullopt, m.Size, upper, "download failed", four},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearRequestLog();
        (void)removeFile(part);
        // A success must replace this older pack; a failure must leave it alone.
        ASSERT_TRUE(writeWholeFile(dest, "an older pack").ok());
        ASSERT_TRUE(writeWholeFile(p.file, "0|Preparing...").ok());
        if (c.partial) {
            ASSERT_TRUE(writeWholeFile(part, *c.partial).ok());
        }
        m.Size = c.size;
        m.SHA256 = c.digest;
        Status s = run();
        EXPECT_EQ(s.ok() ? "" : s.error().text, c.error);
        EXPECT_EQ(ranges(), c.ranges);
        EXPECT_EQ(content(dest), c.error.empty() ? pack : "an older pack");
        EXPECT_FALSE(pathExists(part)) << "renamed or deleted";
        if (c.size <= 0) {
            EXPECT_EQ(content(p.file), "0|Preparing...") << "no report without a Size";
        }
    }
}

// A connection that stays open without sending ends like a broken one.
TEST_F(DownloadTest, StalledTransferEndsAndResumes) {
    setFaults(R"([{"path": "/game/pack.bin", "times": 1, "stall_after": 100000, "stall_seconds": 60}])");
    // One second of silence ends the transfer long before the server's 60 are over; the 100,000
    // bytes received until then are kept, and the next Range starts after them.
    tuning.stall = milliseconds(1000);
    Status s = run();
    ASSERT_TRUE(s.ok()) << s.error().text;
    EXPECT_EQ(content(dest), pack);
    EXPECT_EQ(ranges(), (std::vector<std::string>{"", range(100000)}));
}

// The second transfer's body comes after a pause, so its first read reports,
// counting the resumed part: 3 of 3 MB and a percentage of 99 or 100.
TEST_F(DownloadTest, ProgressFileShowsTheResumedCount) {
    const int64_t mib = int64_t{1} << 20;
    // The first request is cut at exactly 3 MiB, so the second has only the last 4,096 bytes to
    // fetch. At the cut, 3,145,728 of 3,149,824 bytes is 99.87 percent, which rounds down to 99.
    m = servePack("big.bin", randomBytes(3 * mib + 4096, 11));
    for (const char* locale : {"fr_FR.UTF-8", "en_US.UTF-8"}) {
        SCOPED_TRACE(locale);
        scopedEnv lcAll{"LC_ALL", locale};
        (void)removeFile(dest);
        clearRequestLog();
        setFaults(R"([{"path": "/game/big.bin", "times": 1, "cut_after": 3145728},
                      {"path": "/game/big.bin", "times": 1, "stall_body": 0.5}])");
        Status s = run();
        ASSERT_TRUE(s.ok()) << s.error().text;
        EXPECT_EQ(ranges(), (std::vector<std::string>{"", range(3 * mib)}));
        std::smatch match;
        std::string shown = content(p.file);
        ASSERT_TRUE(std::regex_match(shown, match, std::regex(R"((\d+)\|(.*))"))) << shown;
        EXPECT_GE(std::stoi(match[1]), 99);
        EXPECT_LE(std::stoi(match[1]), 100);
        EXPECT_EQ(match[2], (french() ? "Telechargement du jeu" : "Downloading the game") + std::string(" 3 / 3 MB"));
    }
}

}  // namespace
