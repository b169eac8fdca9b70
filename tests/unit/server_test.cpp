/*
 * Fetches the version document and the game manifest from a local test server and compares the
 * result with expected fields or error text. Tests serve their documents first and set fault rules
 * afterwards, because serving clears both the rules and the request log. Without a publisherTrust
 * argument the fetch functions read the plain document; with one they also request the .sig beside
 * it and check that before parsing. Client and JSON errors come back as they are, while a refused
 * status or a failed content check of the manifest gets the prefix "manifest: ".
 */
#include "update/server.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cmd/tavrine-desktop/settings.h"
#include "tests/unit/served_documents.h"
#include "tests/unit/signed_documents.h"
#include "tests/unit/tempdir.h"
#include "tests/unit/test_signer.h"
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
    // 204 and 206 are success codes in HTTP, so a check for the whole 2xx range would let them
    // through; the fetch functions accept 200 alone.
    for (int status : {404, 503, 204, 206}) {
        SCOPED_TRACE(status);
        // Starts with the quote that closes the path string opened in the setFaults call, so for
        // 404 the first rule reads {"path":"/tavrine/version.json","status":404}.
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

    // Serving the manifest emptied the log, so it holds just the two fetches; a third entry would
    // mean that a signature was requested without a publisherTrust.
    std::vector<loggedRequest> log = requestLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].path, "/tavrine/version.json");
    EXPECT_EQ(log[1].path, "/tavrine/game/manifest.json");
    for (const loggedRequest& r : log) EXPECT_EQ(r.headers.at("x-tavrine-app"), appKey);
}

TEST(Server, AnswerIsReturnedWhateverItsStatus) {
    serveDocument("version.json", "{}");
    // serverGetFrom fails only when the exchange itself does; a 404 is still an answer, and
    // turning it into an error is left to the fetch functions.
    Result<httpResponse> missing = serverGetFrom(documentBase(), "nothing-here.json");
    ASSERT_TRUE(missing.ok()) << missing.error().text;
    EXPECT_EQ(missing->status, 404);
    ASSERT_EQ(requestLog().size(), 1u);
    EXPECT_EQ(requestLog()[0].path, "/tavrine/nothing-here.json");
}

TEST(Server, ManifestIsReadThenChecked) {
    // The raw string keeps the backslash, so the JSON escape \/ has to be decoded before the check
    // can see the slash in pack. This text parses and is then refused as a manifest; the next one
    // has a field of the wrong type and already stops in the reader, whose error carries no
    // prefix.
    serveDocument("game/manifest.json", R"({"pack":"sub\/p.zip","exe":"g.exe","sha256":")" +
                                            digest64 + R"("})");
    EXPECT_EQ(errorOf(fetchManifestFrom(documentBase())), "manifest: invalid");
    serveDocument("game/manifest.json", R"({"pack":"p.zip","exe":1})");
    EXPECT_EQ(errorOf(fetchManifestFrom(documentBase())), "json: \"exe\" is not a string");
}

// Body past 65,536 bytes: the reader sees the first 65,536 only.
TEST(Server, DocumentIsCutAt65536Bytes) {
    // These bytes are not JSON: if the reader saw even one of them after the object, the first
    // document would no longer parse.
    const std::string after(5000, 'z');
    serveDocument("version.json", paddedVersionDocument(65536, after));
    Result<versionInfo> fits = fetchInfoFrom(documentBase());
    ASSERT_TRUE(fits.ok()) << fits.error().text;
    EXPECT_EQ(fits->Version, "v");

    // One byte more of padding moves the closing brace to byte 65,537, so the part that is kept
    // ends after the quote and the object stays open.
    serveDocument("version.json", paddedVersionDocument(65537, after));
    EXPECT_EQ(errorOf(fetchInfoFrom(documentBase())), "json: unexpected end of input");
    serveDocument("game/manifest.json", paddedVersionDocument(65537, ""));
    EXPECT_EQ(errorOf(fetchManifestFrom(documentBase())), "json: unexpected end of input");
}

// A connection lost inside the body is the client's error, not a short document.
TEST(Server, ReadFailureIsReturnedUnchanged) {
    serveDocument("version.json", paddedVersionDocument(2000, ""));
    // Half of the 2,000 bytes would end inside the padding string. Parsing them would give a
    // "json:" error, so the absence of that prefix shows that the loss was noticed before parsing.
    setFaults(R"([{"path":"/tavrine/version.json","cut_after":1000}])");
    std::string error = errorOf(fetchInfoFrom(documentBase()));
    EXPECT_NE(error, "");
    EXPECT_FALSE(error.starts_with("json:")) << error;
}

TEST(Server, ExchangeFailureIsReturnedUnchanged) {
    serveDocument("version.json", "{}");
    std::string base = untrustedServerUrl("tavrine/");
    // The wording of this error is the client's, so the expected text is taken from a direct
    // request instead of being written out here. Both fetches must return it as it is, the
    // manifest's without its usual prefix.
    std::string direct = errorOf(serverGetFrom(base, "version.json"));
    ASSERT_NE(direct, "");
    EXPECT_EQ(errorOf(fetchInfoFrom(base)), direct);
    EXPECT_EQ(errorOf(fetchManifestFrom(base)), direct);
}

void serveSigned(const std::string& versionSig, const std::string& manifestSig) {
    serveDocument("version.json", signedVersion);
    serveDocument("game/manifest.json", signedManifest);
    serveDocument("version.json.sig", versionSig);
    serveDocument("game/manifest.json.sig", manifestSig);
}

// Each signature right after its document, on the same connection, with the
// same headers.
TEST(ServerSigned, SignatureFollowsItsDocument) {
    serveSignedDocument("version.json", R"({"document":"version.json","serial":1,"version":"v"})");
    serveSignedDocument("game/manifest.json", R"({"document":"game/manifest.json","serial":1,)"
                                              R"("pack":"p.zip","exe":"g.exe","sha256":")" + digest64 + R"("})");
    // The documents were signed with the run's key, so the trust has to name runKey() and not
    // publisherKey, which goes with the fixed signatures of signed_documents.h.
    const publisherTrust trust{runKey(), makeTempDir()};
    Result<versionInfo> info = fetchInfoFrom(documentBase(), trust);
    ASSERT_TRUE(info.ok()) << info.error().text;
    EXPECT_EQ(info->Version, "v");
    Result<manifest> game = fetchManifestFrom(documentBase(), trust);
    ASSERT_TRUE(game.ok()) << game.error().text;
    EXPECT_EQ(game->Pack, "p.zip");

    std::vector<loggedRequest> log = requestLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].path, "/tavrine/version.json");
    EXPECT_EQ(log[1].path, "/tavrine/version.json.sig");
    EXPECT_EQ(log[2].path, "/tavrine/game/manifest.json");
    EXPECT_EQ(log[3].path, "/tavrine/game/manifest.json.sig");
    EXPECT_EQ(log[1].peer, log[0].peer);
    EXPECT_EQ(log[3].peer, log[2].peer);
    // Indexes 0 and 2 are the documents and i + 1 is the signature of each. Whole header maps are
    // compared, so a header missing from the signature request, or added to it, fails as well.
    for (size_t i : {0, 2}) {
        std::map<std::string, std::string> docHeaders = log[i].headers, sigHeaders = log[i + 1].headers;
        EXPECT_EQ(docHeaders.at("x-tavrine-app"), appKey);
        EXPECT_EQ(sigHeaders, docHeaders) << log[i + 1].path;
    }
}

// A document whose signature fails is not read at all: the error is the
// signature's even where the document itself would fail to read.
TEST(ServerSigned, FailedSignatureMeansNoDocument) {
    // One way for both signatures to fail. An empty faults string sets no rules, and error is
    // expected from both fetches, with no "manifest: " prefix.
    struct failure {
        std::string versionSig, manifestSig, faults, error;
    };
    const std::string noVerify = "signature: does not verify";
    const std::vector<failure> cases = {
        {signedManifestSig, signedVersionSig, "", noVerify},
        {"", "", R"([{"path":"/tavrine/version.json.sig","status":404},)"
                 R"({"path":"/tavrine/game/manifest.json.sig","status":404}])",
         "signature: server answered 404"},
        {std::string(4096, ' '), std::string(4096, ' '), "", "signature: over 1 KiB"},
        {"not base64", "not base64", "", "signature: the signature is not base64"},
    };
    const publisherTrust trust{publisherKey, makeTempDir()};
    for (const failure& c : cases) {
        serveSigned(c.versionSig, c.manifestSig);
        // Invalid documents: a check after reading would report them instead.
        serveDocument("version.json", R"({"version":1})");
        serveDocument("game/manifest.json", R"({"pack":"sub/p.zip"})");
        // Has to come after the last serveDocument of this round, which would otherwise wipe the
        // rules.
        if (!c.faults.empty()) setFaults(c.faults);
        EXPECT_EQ(errorOf(fetchInfoFrom(documentBase(), trust)), c.error);
        EXPECT_EQ(errorOf(fetchManifestFrom(documentBase(), trust)), c.error);
    }
    // The document's own failure comes first: no signature is asked for.
    setFaults(R"([{"path":"/tavrine/version.json","status":503}])");
    EXPECT_EQ(errorOf(fetchInfoFrom(documentBase(), trust)), "server answered 503");
    // If a signature were still requested after the 503, version.json.sig would be the last entry
    // here.
    EXPECT_EQ(requestLog().back().path, "/tavrine/version.json");
}

// Signed bytes that no longer match: the document changed after signing.
TEST(ServerSigned, ChangedDocumentFails) {
    const publisherTrust trust{publisherKey, makeTempDir()};
    serveSigned(signedVersionSig, signedManifestSig);
    // A trailing space leaves the JSON's meaning unchanged, so this fails only because the
    // signature covers the exact bytes and not the parsed values.
    serveDocument("version.json", std::string(signedVersion) + " ");
    EXPECT_EQ(errorOf(fetchInfoFrom(documentBase(), trust)), "signature: does not verify");
    std::string otherDigest = signedManifest;
    // The length stays the same and 1 is a valid hex digit, so the manifest still reads as a
    // well-formed one and the signature alone gives the change away.
    otherDigest[50] = '1';  // inside the pack's digest
    serveDocument("game/manifest.json", otherDigest);
    EXPECT_EQ(errorOf(fetchManifestFrom(documentBase(), trust)), "signature: does not verify");
}

// Waits on the 10-second limit of the document client.
TEST(ServerSlow, BodyPastTheTimeLimitFails) {
    serveDocument("version.json", R"({"version":"v"})");
    setFaults(R"([{"path":"/tavrine/version.json","stall_body":13}])");
    std::string error = errorOf(fetchInfoFrom(documentBase()));
    EXPECT_NE(error, "");
    // A timeout taken for the end of the body would surface as a "json:" error; the client's own
    // wording is left open.
    EXPECT_FALSE(error.starts_with("json:")) << error;
}

}  // namespace
