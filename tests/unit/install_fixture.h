// Installations from the local test server into a data directory of the
// test's choosing: a pack of a few files served with its manifest, and an
// older installation in place when a test asks for one.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "install/ensure_game.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/unit/download_fixture.h"
#include "tests/unit/testenv.h"
#include "tests/unit/testserver.h"
#include "tests/unit/zip_writer.h"

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearFaults();
        clearRequestLog();
    }
    void TearDown() override { setFileFaults({}); }

    // The data directory becomes "Tavrine" below base.
    void useBase(const std::string& base) {
        local.reset();
        local.emplace("LocalAppData", base);
        data = joinPath(base, "Tavrine");
        ASSERT_TRUE(makeDirs(data).ok());
    }
    // Serves the archive of these entries as version "2" of the game.
    void publish(const std::vector<zipWriterEntry>& entries) { publishBytes(zipBytes(entries)); }
    // Serves these bytes as the pack of version "2" of the game.
    void publishBytes(std::string bytes) {
        packBytes = std::move(bytes);
        m = servePack("pack.zip", packBytes);
        m.Version = std::string("2");  // from a literal GCC 12 warns wrongly (-Wrestrict)
    }
    void installOld() {
        ASSERT_TRUE(makeDirs(game()).ok());
        ASSERT_TRUE(writeWholeFile(joinPath(game(), "installed.txt"), "1").ok());
        ASSERT_TRUE(writeWholeFile(joinPath(game(), "game.exe"), "old game").ok());
    }
    bool oldInstallationWhole() const {
        return installedVersion(game()) == "1" && content(joinPath(game(), "game.exe")) == "old game";
    }
    Result<std::string> install() { return ensureGameFrom(testServerUrl(""), m); }

    std::string game() const { return joinPath(data, "game"); }
    std::string pack() const { return joinPath(data, "pack.zip"); }
    static std::string content(const std::string& path) {
        Result<std::string> text = readWholeFile(path);
        return text ? *text : "<unreadable: " + text.error().text + ">";
    }

    tempDir tmp;
    std::optional<scopedEnv> local;
    std::string data;
    std::string packBytes;
    manifest m;
};
