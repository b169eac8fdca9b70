#include "update/server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/tavrine-desktop/settings.h"
#include "tests/unit/served_documents.h"
#include "tests/unit/testserver.h"

namespace {

const std::string digest64(64, '0');
const std::string goodManifest =
    R"({"version":"7","pack":"p.zip","sha256":")" + digest64 + R"(","size":9,"exe":"g.exe"})";

// The error of a fetch, or "" when it succeeded.
template <class T>
std::string errorOf(const Result<T>& r) {
    return r.ok() ? "" : r.error().text;
}

TEST(Server, StatusOtherThan200Fails) {
    serveDocument("version.json", R"({"version":"v"})");
    serveDocument("game/manifest.json", goodManifest);
    for (int status : {404, 503, 204, 206}) {
        SCOPED_TRACE(status);
        std::string rule = R"(","status":)" + std::to_string(status) + "}";
        setFaults(R"([{"path":"/tavrine/version.json)" + rule +
                  R"(,{"path":"/tavrine/game/manifest.json)" + rule + "]");
        EXPECT_EQ(errorOf(fetchInfoFrom(documentBase())),
                  "server answered " + std::to_string(status));
        EXPECT_EQ(errorOf(fetchManifestFrom(documentBase())),
                  "manifest: server answered " + std::to_string(status));
    }
}

TEST(Server, RequestsCarryTheApplicationKey) {
    serveDocument("version.json", R"({"version":"v","sha256":"s","size":3})");
    serveDocument("game/manifest.json", goodManifest);

    Result<versionInfo> info = fetchInfoFrom(documentBase());
    ASSERT_TRUE(info.ok()) << info.error().text;
    EXPECT_EQ(info->Version, "v");
    EXPECT_EQ(info->SHA256, "s");
    EXPECT_EQ(info->Size, 3);
    Result<manifest> game = fetchManifestFrom(documentBase());
    ASSERT_TRUE(game.ok()) << game.error().text;
    EXPECT_EQ(game->Pack, "p.zip");
    EXPECT_EQ(game->Exe, "g.exe");

    std::vector<loggedRequest> log = requestLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].path, "/tavrine/version.json");
    EXPECT_EQ(log[1].path, "/tavrine/game/manifest.json");
    for (const loggedRequest& r : log) EXPECT_EQ(r.headers.at("x-tavrine-app"), appKey);
}

TEST(Server, AnswerIsReturnedWhateverItsStatus) {
    serveDocument("version.json", "{}");
    Result<httpResponse> missing = serverGetFrom(documentBase(), "nothing-here.json");
    ASSERT_TRUE(missing.ok()) << missing.error().text;
    EXPECT_EQ(missing->status, 404);
    ASSERT_EQ(requestLog().size(), 1u);
    EXPECT_EQ(requestLog()[0].path, "/tavrine/nothing-here.json");
}

TEST(Server, ManifestIsReadThenChecked) {
    serveDocument("game/manifest.json", R"({"pack":"sub\/p.zip","exe":"g.exe","sha256":")" +
                                            digest64 + R"("})");
    EXPECT_EQ(errorOf(fetchManifestFrom(documentBase())), "manifest: invalid");
    serveDocument("game/manifest.json", R"({"pack":"p.zip","exe":1})");
    EXPECT_EQ(errorOf(fetchManifestFrom(documentBase())), "json: \"exe\" is not a string");
}

// Body past 65,536 bytes: the reader sees the first 65,536 only.
TEST(Server, DocumentIsCutAt65536Bytes) {
    const std::string after(5000, 'z');
    serveDocument("version.json", paddedVersionDocument(65536, after));
    Result<versionInfo> fits = fetchInfoFrom(documentBase());
    ASSERT_TRUE(fits.ok()) << fits.error().text;
    EXPECT_EQ(fits->Version, "v");

    serveDocument("version.json", paddedVersionDocument(65537, after));
    EXPECT_EQ(errorOf(fetchInfoFrom(documentBase())), "json: unexpected end of input");
    serveDocument("game/manifest.json", paddedVersionDocument(65537, ""));
    EXPECT_EQ(errorOf(fetchManifestFrom(documentBase())), "json: unexpected end of input");
}

// A connection lost inside the body is the client's error, not a short document.
TEST(Server, ReadFailureIsReturnedUnchanged) {
    serveDocument("version.json", paddedVersionDocument(2000, ""));
    setFaults(R"([{"path":"/tavrine/version.json","cut_after":1000}])");
    std::string error = errorOf(fetchInfoFrom(documentBase()));
    EXPECT_NE(error, "");
    EXPECT_FALSE(error.starts_with("json:")) << error;
}

TEST(Server, ExchangeFailureIsReturnedUnchanged) {
    serveDocument("version.json", "{}");
    std::string base = untrustedServerUrl("tavrine/");
    std::string direct = errorOf(serverGetFrom(base, "version.json"));
    ASSERT_NE(direct, "");
    EXPECT_EQ(errorOf(fetchInfoFrom(base)), direct);
    EXPECT_EQ(errorOf(fetchManifestFrom(base)), direct);
}

// Waits on the 10-second limit of the document client.
TEST(ServerSlow, BodyPastTheTimeLimitFails) {
    serveDocument("version.json", R"({"version":"v"})");
    setFaults(R"([{"path":"/tavrine/version.json","stall_body":13}])");
    std::string error = errorOf(fetchInfoFrom(documentBase()));
    EXPECT_NE(error, "");
    EXPECT_FALSE(error.starts_with("json:")) << error;
}

}  // namespace
