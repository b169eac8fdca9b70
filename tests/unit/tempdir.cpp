/*
 * Makes randomly named directories for tests and deletes them through a GoogleTest listener.
 * makeTempDir creates a directory and adds its path to the listener's list; OnTestEnd, which
 * GoogleTest calls after the fixture is destroyed, removes what was gathered and empties the list.
 * tempDir::subdir then builds inside such a directory with the platform layer's path functions.
 */
#include "tests/unit/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

class sweeper : public testing::EmptyTestEventListener {
public:
    void OnTestEnd(const testing::TestInfo&) override {
        for (const fs::path& dir : dirs) {
            // The error-code overload reports instead of throwing, so one directory that cannot be
            // removed does not keep the later ones from being deleted.
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
        dirs.clear();
    }
    std::vector<fs::path> dirs;
};

// Registered at the first use; gtest owns and deletes it.
sweeper& theSweeper() {
    static sweeper* s = [] {
        auto* created = new sweeper;
        testing::UnitTest::GetInstance()->listeners().Append(created);
        return created;
    }();
    return *s;
}

std::string utf8(const fs::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

std::string makeTempDir() {
    static std::mt19937_64 random{std::random_device{}()};
    for (;;) {
        fs::path dir = fs::temp_directory_path() / ("tavrine-unit-" + std::to_string(random()));
        std::error_code error;
        // A false result without an error means the directory already existed, so a directory made
        // by someone else is not handed out.
        if (fs::create_directory(dir, error)) {
            theSweeper().dirs.push_back(dir);
            return utf8(dir.make_preferred());
        }
        if (error) {
            ADD_FAILURE() << "cannot make " << dir << ": " << error.message();
            return {};
        }
        // The name was taken: draw another.
    }
}

std::string tempDir::subdir(const std::string& name) const {
    std::string made = joinPath(dir, name);
    Status status = makeDirs(made);
    EXPECT_TRUE(status.ok()) << made << ": " << status.error().text;
    return made;
}
