// A signed launcher and the stamp of each document: its name and serial, the
// serials kept in the data directory, against the local test server.
#include "update/server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/unit/served_documents.h"
#include "tests/unit/tempdir.h"
#include "tests/unit/test_signer.h"

namespace {

const char* const documents[] = {"version.json", "game/manifest.json"};

std::string otherThan(const std::string& document) {
    return document == documents[0] ? documents[1] : documents[0];
}

// Every "{doc}" in text replaced by document, every "{other}" by the other.
std::string forDocument(std::string text, const std::string& document) {
    for (auto [mark, name] : {std::pair<std::string, std::string>{"{doc}", document},
                              {"{other}", otherThan(document)}}) {
        for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), name);
    }
    return text;
}

// A body that reads as either document, with the stamp's members first.
std::string stampedBody(const std::string& members) {
    const std::string rest = R"("version":"7","pack":"p.zip","sha256":")" + std::string(64, '0') +
                             R"(","size":9,"exe":"g.exe"})";
    return "{" + members + (members.empty() ? "" : ",") + rest;
}

// The error of fetching document as a launcher with the run's key and
// dataDir, or "" when it is fetched.
std::string fetchError(const std::string& document, const std::string& dataDir) {
    const publisherTrust trust{runKey(), dataDir};
    if (document == documents[0]) {
        Result<versionInfo> info = fetchInfoFrom(documentBase(), trust);
        return info ? "" : info.error().text;
    }
    Result<manifest> m = fetchManifestFrom(documentBase(), trust);
    return m ? "" : m.error().text;
}

// The lines of text, each with its line feed, in sorted order.
std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.find('\n', at), text.size() - 1);
        lines.push_back(text.substr(at, end + 1 - at));
        at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The keep file's lines in sorted order; nothing when there is no such file.
std::optional<std::vector<std::string>> keptLines(const std::string& file) {
    Result<std::string> text = readWholeFile(file);
    if (!text) return std::nullopt;
    return sortedLines(*text);
}

const std::string bothAt5 = "{doc} 5\n{other} 5\n";

struct serialCase {
    const char* name;
    std::optional<std::string> before;  // the keep file; nothing: no file
    std::string members;                // the stamp's members in the document
    std::string error;                  // "" when the document is fetched
    std::optional<std::string> after;   // the keep file after the fetch
};

const serialCase serialCases[] = {
    {"higher", bothAt5, R"("document":"{doc}","serial":6)", "", "{doc} 6\n{other} 5\n"},
    {"equal", bothAt5, R"("document":"{doc}","serial":5)", "", bothAt5},
    {"lower", bothAt5, R"("document":"{doc}","serial":4)", "serial: 4 is below the 5 kept", bothAt5},
    {"negative", bothAt5, R"("document":"{doc}","serial":-1)", "serial: -1 is below the 5 kept", bothAt5},
    {"missing", bothAt5, R"("document":"{doc}")", "serial: none, 5 kept", bothAt5},
    {"null", bothAt5, R"("document":"{doc}","serial":null)", "serial: none, 5 kept", bothAt5},
    {"a string", bothAt5, R"("document":"{doc}","serial":"6")", R"(json: "serial" is not an integer)", bothAt5},
    {"a fraction", bothAt5, R"("document":"{doc}","serial":6.5)", R"(json: "serial" is not an integer)", bothAt5},
    {"a zero fraction", bothAt5, R"("document":"{doc}","serial":6.0)", R"(json: "serial" is not an integer)",
     bothAt5},
    {"a boolean", bothAt5, R"("document":"{doc}","serial":true)", R"(json: "serial" is not an integer)", bothAt5},
    {"an array", bothAt5, R"("document":"{doc}","serial":[6])", R"(json: "serial" is not an integer)", bothAt5},
    {"beyond 64 bits", bothAt5, R"("document":"{doc}","serial":9223372036854775808)",
     R"(json: "serial" is not an integer)", bothAt5},
    {"below 64 bits", std::nullopt, R"("document":"{doc}","serial":-9223372036854775809)",
     R"(json: "serial" is not an integer)", std::nullopt},
    {"the largest", bothAt5, R"("document":"{doc}","serial":9223372036854775807)", "",
     "{doc} 9223372036854775807\n{other} 5\n"},
    {"keep file missing", std::nullopt, R"("document":"{doc}","serial":3)", "", "{doc} 3\n"},
    {"keep file missing, negative", std::nullopt, R"("document":"{doc}","serial":-3)", "", "{doc} -3\n"},
    {"keep file missing, no serial", std::nullopt, R"("document":"{doc}")", "", std::nullopt},
    {"keep file missing, a string", std::nullopt, R"("document":"{doc}","serial":"3")",
     R"(json: "serial" is not an integer)", std::nullopt},
    {"keep file empty", "", R"("document":"{doc}","serial":2)", "", "{doc} 2\n"},
    {"only the other kept", "{other} 9\n", R"("document":"{doc}","serial":1)", "", "{doc} 1\n{other} 9\n"},
    {"keep file garbage", "garbage\n\x01\xff\n{doc} 5 6\n{doc} five\n{doc} +9\n {doc} 9\n",
     R"("document":"{doc}","serial":1)", "", "{doc} 1\n"},
    {"names the other document", bothAt5, R"("document":"{other}","serial":6)", "document: not {doc}", bothAt5},
    {"names no document", bothAt5, R"("serial":6)", "document: not {doc}", bothAt5},
    {"names no document, none kept", std::nullopt, "", "document: not {doc}", std::nullopt},
    {"document not a string", bothAt5, R"("document":1,"serial":6)", R"(json: "document" is not a string)",
     bothAt5},
};

TEST(DocumentStamp, SerialTable) {
    for (const std::string document : documents) {
        for (const serialCase& c : serialCases) {
            SCOPED_TRACE(document + ": " + c.name);
            tempDir data;
            const std::string keep = joinPath(data.path(), "serials.txt");
            if (c.before) {
                ASSERT_TRUE(writeWholeFile(keep, forDocument(*c.before, document)));
            }
            serveSignedDocument(document, stampedBody(forDocument(c.members, document)));
            EXPECT_EQ(fetchError(document, data.path()), forDocument(c.error, document));
            std::optional<std::vector<std::string>> after;
            if (c.after) after = sortedLines(forDocument(*c.after, document));
            EXPECT_EQ(keptLines(keep), after);
        }
    }
}

// A directory where the keep file belongs: nothing is kept and nothing
// refused, and the launcher fails nothing for it.
TEST(DocumentStamp, UnreadableKeepFileKeepsNothing) {
    for (const std::string document : documents) {
        SCOPED_TRACE(document);
        tempDir data;
        const std::string keep = data.subdir("serials.txt");
        serveSignedDocument(document, stampedBody(forDocument(R"("document":"{doc}","serial":7)", document)));
        EXPECT_EQ(fetchError(document, data.path()), "");
        serveSignedDocument(document, stampedBody(forDocument(R"("document":"{doc}","serial":1)", document)));
        EXPECT_EQ(fetchError(document, data.path()), "");
        EXPECT_TRUE(isDirectory(keep));
        EXPECT_FALSE(pathExists(keep + ".part"));
    }
}

// A higher serial in a document that is not accepted is not kept: a bad
// signature, a field of the wrong type, an invalid manifest.
TEST(DocumentStamp, KeptOnlyOnceAccepted) {
    struct refusal {
        const char* name;
        std::string body, signedBody, error;
    };
    const std::string higher = R"("document":"{doc}","serial":9)";
    const std::vector<refusal> cases = {
        {"another body's signature", stampedBody(higher), stampedBody(R"("document":"{doc}","serial":5)"),
         "signature: does not verify"},
        {"size a string", "{" + higher + R"(,"size":"9","pack":"p","exe":"g","sha256":"s"})", "",
         R"(json: "size" is not an integer)"},
    };
    for (const std::string document : documents) {
        for (const refusal& c : cases) {
            SCOPED_TRACE(document + ": " + c.name);
            tempDir data;
            const std::string keep = joinPath(data.path(), "serials.txt");
            ASSERT_TRUE(writeWholeFile(keep, "version.json 5\ngame/manifest.json 5\n"));
            std::string body = forDocument(c.body, document);
            serveSignedDocument(document, c.signedBody.empty() ? body : forDocument(c.signedBody, document));
            serveDocument(document, body);
            EXPECT_EQ(fetchError(document, data.path()), c.error);
            EXPECT_EQ(readWholeFile(keep).value(), "version.json 5\ngame/manifest.json 5\n");
        }
    }
    tempDir data;
    serveSignedDocument("game/manifest.json", R"({"document":"game/manifest.json","serial":9,"pack":"..",)"
                                              R"("exe":"g.exe","sha256":")" + std::string(64, '0') + R"("})");
    EXPECT_EQ(fetchError("game/manifest.json", data.path()), "manifest: invalid");
    EXPECT_FALSE(pathExists(joinPath(data.path(), "serials.txt")));
}

// Without a key the stamp is not read: its keys may hold anything, and
// nothing is kept.
TEST(DocumentStamp, UnsignedLauncherSkipsTheStamp) {
    tempDir data;
    const publisherTrust none{"", data.path()};
    serveDocument("version.json", stampedBody(R"("document":7,"serial":"x")"));
    Result<versionInfo> info = fetchInfoFrom(documentBase(), none);
    ASSERT_TRUE(info.ok()) << info.error().text;
    EXPECT_EQ(info->Version, "7");
    serveDocument("game/manifest.json", stampedBody(R"("document":"version.json","serial":1.5)"));
    Result<manifest> m = fetchManifestFrom(documentBase(), none);
    ASSERT_TRUE(m.ok()) << m.error().text;
    EXPECT_EQ(m->Pack, "p.zip");
    EXPECT_EQ(listDirectory(data.path()).value(), std::vector<std::string>{});
}

}  // namespace
