// gzip content coding: the POSIX layer only, as Wine's WinHTTP has no
// decompression.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/unit/http_testing.h"
#include "tests/unit/testserver.h"

namespace {

TEST(HttpGzip, BodyIsUnpackedBeforeTheCallerReadsIt) {
    clearRequestLog();
    setFaults(R"([{"path": "/http/text.txt", "gzip": true}])");
    const std::string text = compressibleText(2 << 20);
    ASSERT_TRUE(makeDirs(testRootPath("http")));
    ASSERT_TRUE(writeWholeFile(testRootPath("http/text.txt"), text));
    Result<httpClient> client = makeHttpClient({});
    ASSERT_TRUE(client) << client.error().text;
    // Reading 2 MiB in chunks of 4096 bytes takes at least 512 reads, so the unpacking must carry
    // its state from one read to the next.
    fetched got = fetch(*client, testServerUrl("http/text.txt"), {}, 4096);
    // Cleared before the checks on the answer, since a failed ASSERT leaves the test at once.
    clearFaults();
    ASSERT_FALSE(got.requestError) << *got.requestError;
    EXPECT_FALSE(got.readError) << *got.readError;
    EXPECT_EQ(got.body.size(), text.size());
    EXPECT_TRUE(got.body == text);
    std::vector<loggedRequest> log = requestLog();
    ASSERT_EQ(log.size(), 1u);
    // The test passes no headers, so the client itself has to offer gzip.
    EXPECT_NE(log[0].headers["accept-encoding"].find("gzip"), std::string::npos);
}

}  // namespace
