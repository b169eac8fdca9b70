// Downloads of a pseudo-random pack from the local test server into a fresh
// directory, with the request log read back per test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "install/download.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sha256.h"
#include "testenv.h"
#include "testserver.h"

inline std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

inline std::string digestOf(const std::string& data) {
    Result<sha256> h = newSha256();
    EXPECT_TRUE(h.ok()) << h.error().text;
    if (!h) return {};
    sha256Update(*h, data.data(), data.size());
    return digestText(sha256Final(*h));
}

// Serves bytes as "game/<name>" and gives the manifest that names them.
// A progress handle on files in dir, with no window process behind it.
inline progress windowlessProgress(const std::string& dir) {
    progress p;
    p.file = joinPath(dir, "progress.txt");
    p.script = joinPath(dir, "progress.ps1");
    return p;
}

inline manifest servePack(const std::string& name, const std::string& bytes) {
    EXPECT_TRUE(makeDirs(testRootPath("game")).ok());
    Status written = writeWholeFile(testRootPath("game/" + name), bytes);
    EXPECT_TRUE(written.ok()) << written.error().text;
    return manifest{.Version = "1", .Pack = name, .SHA256 = digestOf(bytes),
                    .Size = static_cast<int64_t>(bytes.size()), .Exe = "game.exe"};
}

class DownloadTest : public ::testing::Test {
protected:
    // A little over 1 MiB: several 256 KiB reads and an uneven tail.
    static inline const std::string pack = randomBytes((1 << 20) + 12345, 7);

    tempDir tmp;
    std::string dest = joinPath(tmp.path(), "pack.bin");
    std::string part = dest + ".part";
    progress p = windowlessProgress(tmp.path());
    manifest m;
    // A pause long enough that a wrong one shows in the elapsed time.
    downloadTuning tuning{.stall = std::chrono::seconds(2), .pause = std::chrono::seconds(5)};

    void SetUp() override {
        clearFaults();
        clearRequestLog();
        m = servePack("pack.bin", pack);
        ASSERT_TRUE(writeWholeFile(p.file, "0|Preparing...").ok());
    }
    Status run(const std::string& base = testServerUrl("")) { return downloadFrom(base, m, dest, p, tuning); }
    static std::string content(const std::string& file) {
        Result<std::string> text = readWholeFile(file);
        return text ? *text : "<unreadable: " + text.error().text + ">";
    }
    // The Range header of each request so far, "" where none was sent.
    static std::vector<std::string> ranges() {
        std::vector<std::string> out;
        for (const loggedRequest& r : requestLog()) {
            auto range = r.headers.find("range");
            out.push_back(range == r.headers.end() ? "" : range->second);
        }
        return out;
    }
    static std::string range(int64_t offset) { return "bytes=" + std::to_string(offset) + "-"; }
};
