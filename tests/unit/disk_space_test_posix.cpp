// The disk-space checks of an installation on a small file system made for
// each test (a tmpfs of a set size; mounting needs root).
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/syserror.h"
#include "tests/unit/chunk_pack.h"
#include "tests/unit/file_index_writer.h"
#include "tests/unit/install_fixture.h"

namespace {

constexpr uint64_t page = 4096;
constexpr uint64_t mib = 1 << 20;

uint64_t pages(uint64_t bytes) { return (bytes + page - 1) / page * page; }

class DiskSpaceTest : public InstallTest {
protected:
    void TearDown() override {
        InstallTest::TearDown();
        unmount();
    }
    // A fresh tmpfs of that many bytes becomes the data directory's volume.
    bool mountVolume(uint64_t bytes) {
        unmount();
        volume = tmp.subdir("volume");
        std::string options = "size=" + std::to_string(bytes);
        mounted = ::mount("tavrine-test", volume.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (mounted) useBase(volume);
        return mounted;
    }
    void unmount() {
        if (mounted) ::umount2(volume.c_str(), MNT_DETACH);
        mounted = false;
    }
    uint64_t freeBytes() const {
        struct statvfs vfs;
        EXPECT_EQ(::statvfs(volume.c_str(), &vfs), 0);
        return uint64_t{vfs.f_bavail} * vfs.f_frsize;
    }
    std::string volume;
    bool mounted = false;
};

#define MOUNT_OR_SKIP(bytes) \
    if (!mountVolume(bytes)) GTEST_SKIP() << "cannot mount a tmpfs (needs root): " << std::strerror(errno)

// A stored pack of 3 MiB of random bytes; the first MiB already downloaded.
class PackTooBig : public DiskSpaceTest {
protected:
    void SetUp() override {
        DiskSpaceTest::SetUp();
        publish({{.name = "game.exe", .content = randomBytes(3 * mib, 5), .method = 0}});
    }
    void startDownload() {
        ASSERT_TRUE(writeWholeFile(pack() + ".part", packBytes.substr(0, mib)).ok());
        installOld();
    }
};

TEST_F(PackTooBig, PackThatCannotFitIsNotRequested) {
    MOUNT_OR_SKIP(2 * mib);
    startDownload();
    Result<std::string> done = install();
    ASSERT_FALSE(done.ok());
    // A little over 2 MiB missing; under 1 MiB free beside the partial file.
    EXPECT_EQ(done.error().text, "not enough disk space: 3 MB needed, 0 MB free");
    EXPECT_TRUE(requestLog().empty());
    EXPECT_TRUE(content(pack() + ".part") == packBytes.substr(0, mib));
    EXPECT_TRUE(oldInstallationWhole());
}

TEST_F(PackTooBig, FreeSpaceThatCannotBeQueriedLetsTheDownloadMeetTheFullDisk) {
    MOUNT_OR_SKIP(2 * mib);
    startDownload();
    setFileFaults([](fileOperation op, std::string_view) -> unsigned long {
        return op == fileOperation::freeSpace ? EIO : 0;
    });
    Result<std::string> done = install();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().text, systemError(ENOSPC).text);
    EXPECT_EQ(requestLog().size(), 1u);
    EXPECT_TRUE(content(pack() + ".part").starts_with(packBytes.substr(0, mib)));
    EXPECT_TRUE(oldInstallationWhole());
}

TEST_F(DiskSpaceTest, PackThatFitsWhileTheGameCannotIsKept) {
    MOUNT_OR_SKIP(2 * mib);
    // Zeros deflate to almost nothing: a small pack of 4 MiB unpacked.
    publish({{.name = "game.exe", .content = "new game"}, {.name = "data/zeros.bin", .zeros = 4 * mib - 8}});
    installOld();
    Result<std::string> done = install();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().text, "not enough disk space: 4 MB needed, 1 MB free");
    EXPECT_EQ(requestLog().size(), 1u);
    EXPECT_TRUE(content(pack()) == packBytes);
    EXPECT_FALSE(pathExists(pack() + ".part"));
    EXPECT_FALSE(pathExists(game() + ".new"));
    EXPECT_TRUE(oldInstallationWhole());
}

// A volume just as large as the installation at its fullest (pack, unpacked
// game, marker and progress files at once) takes it. One page less, and the
// extraction check finds exactly the unpacked size free: it lets the work go
// on, and only the marker, which it does not count, finds no room.
TEST_F(DiskSpaceTest, InstallationThatFitsExactlyGoesOn) {
    publish({{.name = "game.exe", .content = randomBytes(page, 1)},
             {.name = "data/level.bin", .content = randomBytes(16 * page, 2)}});
    MOUNT_OR_SKIP(16 * mib);
    const uint64_t size = 16 * mib;
    ASSERT_TRUE(install().ok());
    const uint64_t fullest = size - freeBytes() + pages(packBytes.size());

    MOUNT_OR_SKIP(fullest);
    Result<std::string> done = install();
    ASSERT_TRUE(done.ok()) << done.error().text;
    EXPECT_EQ(installedVersion(game()), "2");
    EXPECT_EQ(freeBytes(), pages(packBytes.size()));

    MOUNT_OR_SKIP(fullest - page);
    done = install();
    ASSERT_TRUE(done.ok()) << done.error().text;
    EXPECT_TRUE(content(joinPath(game(), "data/level.bin")) == randomBytes(16 * page, 2));
    EXPECT_EQ(installedVersion(game()), "");
}

// Before a patch fetches, the check counts the content it will write, not
// the records (4 MiB of zeros is a record of a few KiB): what it fetches,
// every copy of a content that has fewer files than entries, every file it
// makes from chunks, and, where the volume takes no links, every file it
// places, a file written on several lines once.
TEST_F(DiskSpaceTest, PatchCountsWhatItFetchesAndWhatItCopies) {
    using entries = std::vector<zipWriterEntry>;
    // Kept content that compresses well, so that a pack of a version fits
    // beside its installation while a second copy does not.
    const zipWriterEntry exe{.name = "game.exe", .content = randomBytes(32 * 1024, 4)};
    const zipWriterEntry kept{.name = "data/kept.bin", .content = std::string(3 * mib / 2, '\0')};
    const zipWriterEntry before{.name = "data/small.txt", .content = "one"};
    const zipWriterEntry after{.name = "data/small.txt", .content = "two"};
    const struct {
        const char* name;
        entries v1, v2;
        bool links;
        const char* error;     // none: the patch goes through
        bool chunked = false;  // big files cut into chunks
    } cases[] = {
        {"4 MiB fetched", {exe}, {exe, {.name = "data/zeros.bin", .content = std::string(4 * mib, '\0')}}, true,
         "not enough disk space: 4 MB needed, 1 MB free"},
        {"1.5 MiB kept through a link", {exe, kept, before}, {exe, kept, after}, true, nullptr},
        {"1.5 MiB kept through a copy", {exe, kept, before}, {exe, kept, after}, false,
         "not enough disk space: 2 MB needed, 0 MB free"},
        {"1.5 MiB kept and copied for a second entry", {exe, kept, before},
         {exe, kept, after, {.name = "data/twin.bin", .content = kept.content}}, true,
         "not enough disk space: 2 MB needed, 0 MB free"},
        // A name on several lines is one file, placed once: linked, or copied once.
        {"1.5 MiB on three lines kept through one link", {exe, kept, before}, {exe, kept, kept, kept, after}, true,
         nullptr},
        {"1.5 MiB on two lines copied once", {exe, kept, before}, {exe, kept, kept, after}, false,
         "not enough disk space: 2 MB needed, 0 MB free"},
        {"1.5 MiB made from chunks kept and one fetched", {exe, kept, before},
         {exe, {.name = kept.name, .content = std::string(mib, '\0') + "edit" + std::string(mib / 2, '\0')}, before},
         true, "not enough disk space: 2 MB needed, 0 MB free", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MOUNT_OR_SKIP(2 * mib);
        publish(c.v1);
        m.Version = std::string("1");
        ASSERT_TRUE(install().ok());
        const chunkedPack pack = chunkedPackOf(c.v2, testChunkSizes, c.chunked ? 64 * 1024 : UINT64_MAX);
        publishBytes(pack.bytes);
        const std::string index = c.chunked ? pack.index : fileIndexOf(c.v2, packBytes);
        ASSERT_TRUE(writeWholeFile(testRootPath("game/pack.zip.files"), index).ok());
        m.Files = "pack.zip.files";
        m.FilesSHA256 = digestOf(index);
        clearRequestLog();
        if (!c.links) {
            setFileFaults([](fileOperation op, std::string_view) {
                return op == fileOperation::link ? missingFileError : 0;
            });
        }
        Result<std::string> done = install();
        setFileFaults({});
        for (const loggedRequest& r : requestLog()) {
            // Refused before any record; else by ranges alone.
            if (r.path == "/game/pack.zip") {
                EXPECT_TRUE(!c.error && r.headers.contains("range"));
            }
        }
        if (c.error) {
            ASSERT_FALSE(done.ok());
            EXPECT_EQ(done.error().text, c.error);
            EXPECT_EQ(installedVersion(game()), "1");
        } else {
            ASSERT_TRUE(done.ok()) << done.error().text;
            EXPECT_EQ(installedVersion(game()), "2");
        }
        m.Files.clear();
        m.FilesSHA256.clear();
    }
}

}  // namespace
