// The HTTPS client against the local test server: statuses, headers on every
// hop, limits, broken bodies, proxies and certificate checks.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/http.h"
#include "tests/unit/http_testing.h"
#include "tests/unit/testenv.h"
#include "tests/unit/testserver.h"

using namespace std::chrono_literals;

namespace {

const std::string appHeader = "X-Tavrine-App";

// "localhost:PORT", as a CONNECT to the test server names it.
std::string serverHostPort() {
    std::string base = testServerUrl("");
    return base.substr(std::string("https://").size(), base.size() - 9);
}

// The faults and logs live in the server and outlast a test, so each test starts by clearing them
// and writing its files anew. Tests that loop over cases must clear the logs again themselves
// wherever they count entries.
class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearFaults();
        clearRequestLog();
        clearProxyLog();
        ASSERT_TRUE(makeDirs(testRootPath("http")));
        ASSERT_TRUE(writeWholeFile(testRootPath("http/small.txt"), small));
        ASSERT_TRUE(writeWholeFile(testRootPath("http/big.bin"), big));
    }
    // Faults left behind would also reach tests that do not use this fixture.
    void TearDown() override { clearFaults(); }

    // Clients send the user agent their caller hands them.
    httpClient client(httpOptions options = {}) {
        // Only an empty user agent is filled in, so a test may still pass its own.
        if (options.userAgent.empty()) options.userAgent = "TavrineTest/7.1";
        Result<httpClient> c = makeHttpClient(options);
        EXPECT_TRUE(c.ok()) << c.error().text;
        return std::move(c.value());
    }

    const std::string small = "a small file\n";
    // 3 MiB, or 3145728 bytes, far beyond the 5000 bytes after which the broken bodies below stop.
    const std::string big = patternedBytes(3 << 20);
};

TEST_F(HttpTest, StatusBodyAndHeadersSent) {
    struct {
        const char* faults;
        int status;
        std::string body;
    } cases[] = {
        {"[]", 200, small},
        {R"([{"path": "/http/small.txt", "status": 503, "body": "busy"}])", 503, "busy"},
        {R"([{"path": "/http/small.txt", "status": 404}])", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        setFaults(c.faults);
        // The log is cleared for each case, or the count of one request below would hold only for
        // the first.
        clearRequestLog();
        httpClient http = client();
        fetched got = fetch(http, testServerUrl("http/small.txt"), {{appHeader, "key1"}});
        ASSERT_FALSE(got.requestError) << *got.requestError;
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.body, c.body);
        EXPECT_FALSE(got.readError) << *got.readError;
        std::vector<loggedRequest> log = requestLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].headers["user-agent"], "TavrineTest/7.1");
        // The log is looked up in lower case, though the request spelled the name with capitals.
        EXPECT_EQ(log[0].headers["x-tavrine-app"], "key1");
    }
}

TEST_F(HttpTest, MissingFileIsAStatusNotAnError) {
    httpClient http = client();
    fetched got = fetch(http, testServerUrl("http/none.txt"), {});
    // A 404 is a complete answer from the server: requestError is for requests that got none.
    ASSERT_FALSE(got.requestError) << *got.requestError;
    EXPECT_EQ(got.status, 404);
}

TEST_F(HttpTest, LargeBodyStreamsWholeAndConnectionIsReused) {
    httpClient http = client();
    for (int i = 0; i < 2; i++) {
        fetched got = fetch(http, testServerUrl("http/big.bin"), {}, 1000);
        ASSERT_FALSE(got.requestError) << *got.requestError;
        EXPECT_EQ(got.status, 200);
        // Compared inside EXPECT_TRUE so that a failure prints the size and not 3 MiB of bytes.
        EXPECT_TRUE(got.body == big) << "got " << got.body.size() << " bytes";
    }
    std::vector<loggedRequest> log = requestLog();
    ASSERT_EQ(log.size(), 2u);
    // The same client serves both rounds, and an equal peer shows that the second request went
    // over the connection of the first.
    EXPECT_EQ(log[0].peer, log[1].peer);
}

TEST_F(HttpTest, RedirectsFollowedUpToNineWithHeadersOnEveryHop) {
    struct {
        int redirects;
        bool ok;
    } cases[] = {{1, true}, {9, true}, {10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirects);
        setFaults(R"([{"path": "/http/small.txt", "redirect": )" + std::to_string(c.redirects) + "}]");
        clearRequestLog();
        httpClient http = client();
        fetched got = fetch(http, testServerUrl("http/small.txt"), {{appHeader, "key2"}});
        EXPECT_EQ(!got.requestError, c.ok) << got.requestError.value_or("");
        // Nine redirects give 10 requests, the last of them for the file itself. Ten redirects
        // also give 10, but each of those was answered with a redirect.
        std::vector<loggedRequest> log = requestLog();
        // A refused chain stops at the tenth redirect: the resource is never asked for.
        ASSERT_EQ(log.size(), static_cast<size_t>(c.ok ? c.redirects + 1 : c.redirects));
        for (auto& r : log) {
            EXPECT_EQ(r.headers["x-tavrine-app"], "key2") << r.path;
        }
        if (c.ok) {
            EXPECT_EQ(got.body, small);
        }
    }
}

TEST_F(HttpTest, RangeRequestAsksForNoGzip) {
    setFaults(R"([{"path": "/http/big.bin", "gzip": true}])");
    httpClient http = client();
    // A byte range counts in the encoded form of a resource, so with gzip the offset 1000 would
    // not be byte 1000 of the file.
    fetched got = fetch(http, testServerUrl("http/big.bin"), {{"Range", "bytes=1000-"}});
    ASSERT_FALSE(got.requestError) << *got.requestError;
    // 206 shows that the server honoured the range; a 200 would carry the whole file.
    EXPECT_EQ(got.status, 206);
    EXPECT_TRUE(got.body == big.substr(1000)) << "got " << got.body.size() << " bytes";
    std::vector<loggedRequest> log = requestLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].headers["range"], "bytes=1000-");
    // An absent header reads as an empty string here, so both no header and one without gzip pass.
    EXPECT_EQ(log[0].headers["accept-encoding"].find("gzip"), std::string::npos);
}

TEST_F(HttpTest, BrokenBodyEndsInReadErrorAfterItsBytes) {
    // In the first case the body is cut off after 5000 bytes. In the second the server goes silent
    // for 30 seconds, and the 1000 ms limit has to end the wait.
    struct {
        const char* faults;
        httpOptions options;
    } cases[] = {
        {R"([{"path": "/http/big.bin", "cut_after": 5000}])", {}},
        {R"([{"path": "/http/big.bin", "stall_after": 5000, "stall_seconds": 30}])", {0ms, 1000ms}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        setFaults(c.faults);
        httpClient http = client(c.options);
        fetched got = fetch(http, testServerUrl("http/big.bin"), {});
        // The status and headers arrived before the break, so the request itself counts as a
        // success. The 5000 bytes are kept and the failure shows only in readError.
        ASSERT_FALSE(got.requestError) << *got.requestError;
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body, big.substr(0, 5000));
        ASSERT_TRUE(got.readError);
        EXPECT_FALSE(got.readError->empty());
    }
}

// The two tests below wait out the 10-second limits.
TEST_F(HttpTest, OverallLimitEndsAStalledBody) {
    setFaults(R"([{"path": "/http/small.txt", "stall_body": 25}])");
    // The body stalls for 25 seconds, so the 10-second overall limit comes first. The status is
    // already there by then, which makes this a read error too.
    httpClient http = client({10s, 0ms});
    fetched got = fetch(http, testServerUrl("http/small.txt"), {});
    ASSERT_FALSE(got.requestError) << *got.requestError;
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "");
    EXPECT_TRUE(got.readError);
}

TEST_F(HttpTest, SilentTlsHandshakeTimesOut) {
    // The proxy port speaks plain HTTP and waits for a whole request head,
    // which a TLS hello never completes.
    std::string proxy = testProxyUrl();
    // Only the scheme changes: the client starts a TLS handshake with a port that does not speak
    // TLS.
    std::string url = "https://" + proxy.substr(std::string("http://").size()) + "/";
    httpClient http = client();
    auto start = std::chrono::steady_clock::now();
    fetched got = fetch(http, url, {});
    // No answer came at all, so the failure belongs to the request and not to the body.
    ASSERT_TRUE(got.requestError);
    EXPECT_FALSE(got.requestError->empty());
    // Well before the 30-second connect limit, which also covers the handshake.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(HttpTest, ProxyFromEnvironmentUnlessBypassed) {
    struct {
        const char* proxyVar;
        const char* noProxy;
        bool proxied;
    } cases[] = {
        {"HTTPS_PROXY", "", true},
        {"https_proxy", "", true},
        {"https_proxy", "example.org", true},
        {"HTTPS_PROXY", "example.org, localhost", false},
        {"HTTPS_PROXY", ".localhost", false},
    };
    // No connection outlives a case: Wine pools tunnels by proxy address
    // across sessions.
    setFaults(R"([{"path": "/http/small.txt", "close": true}])");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.proxyVar) + " no_proxy=" + c.noProxy);
        clearProxyLog();
        // Both variables are declared before the client and so outlive it: they hold while it is
        // made and while it fetches.
        scopedEnv proxy(c.proxyVar, testProxyUrl());
        // An empty list is passed as nullopt and not as an empty value.
        scopedEnv bypass("NO_PROXY", *c.noProxy ? std::optional<std::string>(c.noProxy) : std::nullopt);
        httpClient http = client();
        fetched got = fetch(http, testServerUrl("http/small.txt"), {});
        ASSERT_FALSE(got.requestError) << *got.requestError;
        EXPECT_EQ(got.body, small);
        // The body is the same with and without the proxy, so only the proxy's log tells which way
        // the request went.
        std::vector<std::string> connects = proxyLog();
        if (c.proxied) {
            ASSERT_EQ(connects.size(), 1u);
            EXPECT_EQ(connects[0], serverHostPort());
        } else {
            EXPECT_TRUE(connects.empty());
        }
    }
}

TEST_F(HttpTest, UntrustedCertificateRefused) {
    httpClient http = client();
    fetched got = fetch(http, untrustedServerUrl("http/small.txt"), {});
    ASSERT_TRUE(got.requestError);
    EXPECT_FALSE(got.requestError->empty());
    // The certificate is checked during the handshake, before the request goes out, so the refusal
    // must leave no path or header in the log.
    EXPECT_TRUE(requestLog().empty());
}

TEST(HttpProxyBypass, NoProxyListBecomesWinhttpBypassList) {
    // Each name gives two items, itself and its subdomains, since "*.localhost" does not match
    // "localhost". Spaces and a leading dot are dropped and empty items skipped, so " .example.org
    // " becomes "example.org;*.example.org". Addresses are treated like names, and a lone "*"
    // stays as it is.
    struct {
        const char* noProxy;
        const char* bypass;
    } cases[] = {
        {"", ""},
        {"localhost", "localhost;*.localhost"},
        {" .example.org , 10.0.0.1,,", "example.org;*.example.org;10.0.0.1;*.10.0.0.1"},
        {"*", "*"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(winhttpBypassList(c.noProxy), c.bypass) << c.noProxy;
    }
}

}  // namespace
