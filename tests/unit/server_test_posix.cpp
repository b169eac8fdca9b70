// Gzip answers: the Windows layer cannot be checked under Wine, whose WinHTTP
// does not undo content coding.
#include "update/server.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/served_documents.h"
#include "tests/unit/tempdir.h"
#include "tests/unit/test_signer.h"
#include "tests/unit/testserver.h"

namespace {

const char* const gzipVersion = R"([{"path":"/tavrine/version.json","gzip":true}])";

// The padding packs to far fewer than 65,536 bytes: only a limit counted on
// unpacked bytes cuts the second document inside its object.
TEST(ServerGzip, LimitCountsUnpackedBytes) {
    serveDocument("version.json", paddedVersionDocument(65536, std::string(100000, ' ') + "]"));
    setFaults(gzipVersion);
    Result<versionInfo> fits = fetchInfoFrom(documentBase());
    ASSERT_TRUE(fits.ok()) << fits.error().text;
    EXPECT_EQ(fits->Version, "v");

    serveDocument("version.json", paddedVersionDocument(65537, ""));
    setFaults(gzipVersion);
    Result<versionInfo> cut = fetchInfoFrom(documentBase());
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().text, "json: unexpected end of input");

    ASSERT_EQ(requestLog().size(), 1u);
    EXPECT_NE(requestLog()[0].headers.at("accept-encoding").find("gzip"), std::string::npos);
}

// The signature covers the document as received, after the gzip decoding.
TEST(ServerGzip, SignatureCoversUnpackedBytes) {
    serveSignedDocument("version.json", R"({"document":"version.json","serial":1,"version":"v"})");
    setFaults(R"([{"path":"/tavrine/version.json","gzip":true},)"
              R"({"path":"/tavrine/version.json.sig","gzip":true}])");
    Result<versionInfo> info = fetchInfoFrom(documentBase(), {runKey(), makeTempDir()});
    ASSERT_TRUE(info.ok()) << info.error().text;
    EXPECT_EQ(info->Version, "v");
}

}  // namespace
