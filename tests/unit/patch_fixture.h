// The fixture of the patch tests: an older version installed from its pack,
// a newer one served with its file index, and what the server was asked.
#pragma once

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "install/unzip.h"
#include "tests/unit/file_index_writer.h"
#include "tests/unit/install_fixture.h"
#include "tests/unit/tree_snapshot.h"

using entries = std::vector<zipWriterEntry>;

class PatchTest : public InstallTest {
protected:
    void SetUp() override {
        InstallTest::SetUp();
        useBase(tmp.path());
    }
    // Installs these entries as version "1", from their pack.
    void installVersion1(const entries& v1) {
        publish(v1);
        installServedAsVersion1();
    }
    // Installs what is served as version "1".
    void installServedAsVersion1() {
        m.Version = std::string("1");
        Result<std::string> installed = install();
        ASSERT_TRUE(installed.ok()) << installed.error().text;
        clearRequestLog();
    }
    // Serves these entries as version "2" with their index, or another index text.
    void publishVersion2(const entries& v2, std::optional<std::string> index = std::nullopt) {
        publish(v2);
        serveIndex(index ? *index : fileIndexOf(v2, packBytes));
    }
    // Serves this index text beside the pack, named by the manifest.
    void serveIndex(const std::string& text) {
        indexText = text;
        ASSERT_TRUE(writeWholeFile(testRootPath("game/pack.zip.files"), indexText).ok());
        m.Files = "pack.zip.files";
        m.FilesSHA256 = digestOf(indexText);
    }
    // The tree that extracting the served pack gives.
    std::set<std::string> packTree() {
        const std::string ref = joinPath(tmp.path(), "reference");
        EXPECT_TRUE(writeWholeFile(ref + ".zip", packBytes).ok());
        progress p = windowlessProgress(tmp.path());
        EXPECT_TRUE(unzip(ref + ".zip", ref, p, 0).ok());
        return treeSnapshot(ref);
    }
    std::set<std::string> gameTree() const { return treeSnapshot(game(), "installed.txt"); }
    // The pack requests, by their Range header ("" for the whole pack).
    static std::vector<std::string> packRanges() {
        std::vector<std::string> out;
        for (const loggedRequest& r : requestLog()) {
            if (r.path != "/game/pack.zip") continue;
            auto range = r.headers.find("range");
            out.push_back(range == r.headers.end() ? "" : range->second);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    static bool wholePackFetched() {
        std::vector<std::string> ranges = packRanges();
        return std::find(ranges.begin(), ranges.end(), "") != ranges.end();
    }
    // Nothing of the update is left beside the installation.
    void expectNoLeftovers() const {
        for (const char* name : {"pack.zip", "pack.zip.part", "game.patch", "game.new", "game.old"}) {
            EXPECT_FALSE(pathExists(joinPath(data, name))) << name;
        }
    }
    std::string indexText;
};
