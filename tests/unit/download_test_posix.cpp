// A full disk, played by a file size limit: writes beyond it fail with EFBIG
// once SIGXFSZ is ignored.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>

#include "download_fixture.h"

namespace {

// Lowers the soft file size limit for the span of a scope.
struct fileSizeLimit {
    rlimit old{};
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    explicit fileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit lowered = old;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~fileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
};

TEST_F(DownloadTest, FailedWriteEndsTheDownloadWithItsError) {
    Status s{};
    {
        fileSizeLimit limit(300000);
        s = run();
    }
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text, std::strerror(EFBIG));
    EXPECT_EQ(requestLog().size(), 1u) << "no further attempt";
    Result<int64_t> kept = fileSize(part);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(*kept, 300000) << "the partial file stays as far as written";
    EXPECT_FALSE(pathExists(dest));
}

}  // namespace
