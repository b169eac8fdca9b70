/*
 * Checks how the version document and the manifest are read from JSON and which manifests are
 * accepted. Tables pair a body with its expected outcome, and each test runs its table through the
 * reader and compares fields only where success is expected. Manifests pass two stages:
 * readManifest judges syntax and types, then checkManifest judges the values. The file index keys
 * are a third question, put to hasFileIndex, and an unusable index leaves the manifest valid.
 */
#include "update/documents.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Must stay above manifestCases: objects in one file are initialised in order of definition, and
// that table builds its bodies from this string.
const std::string digest64(64, 'a');

// One body and what reading it as a version document gives.
struct versionCase {
    const char* name;
    std::string body;
    bool ok;
    // Compared only when ok is true, so the failing rows leave it out.
    versionInfo want{};
};

// The rows fix these rules: only white space may come before the value, and whatever follows the
// first complete value is ignored. Keys match in any letter case, only at the top level, and the
// last duplicate stands. A null sets the field back to its default, so a size of 3 followed by a
// null size reads as 0. A size must be written as a plain integer within 64 bits: 12.0 and 1e3 are
// refused although their values are whole.
const versionCase versionCases[] = {
    {"plain", R"({"version":"1.0.4","sha256":"ab","size":12})", true, {"1.0.4", "ab", 12}},
    {"text after the object", R"({"version":"2"} {"version":"3"} garbage)", true, {"2", "", 0}},
    {"stray bytes after the object", "{\"size\":1}\xEF\xBB\xBF\x01[", true, {"", "", 1}},
    {"keys in other cases", R"({"VERSION":"v","Sha256":"s","SIZE":7})", true, {"v", "s", 7}},
    {"white space before", " \t\r\n{\"version\":\"v\"}", true, {"v", "", 0}},
    {"null document", "null", true, {}},
    {"null fields", R"({"version":null,"sha256":null,"size":null})", true, {}},
    {"unknown keys of any type",
     R"({"notes":{"a":[1,{"b":null}],"version":"inner"},"list":[1,"x"],"n":1.5,"t":true,)"
     R"("version":"v"})",
     true, {"v", "", 0}},
    {"later duplicate stands", R"({"version":"a","size":1,"version":"b","size":2})", true,
     {"b", "", 2}},
    {"later duplicate in another case stands", R"({"version":"a","VERSION":"b"})", true,
     {"b", "", 0}},
    {"null after a value empties it", R"({"version":"a","size":3,"version":null,"size":null})",
     true, {}},
    {"escapes undone", R"({"version":"a\/b\u00e9"})", true, {"a/b\xC3\xA9", "", 0}},
    {"negative size", R"({"size":-5})", true, {"", "", -5}},
    {"largest size", R"({"size":9223372036854775807})", true, {"", "", INT64_MAX}},
    {"smallest size", R"({"size":-9223372036854775808})", true, {"", "", INT64_MIN}},
    {"size as a string", R"({"size":"12"})", false},
    {"size as a fraction", R"({"size":12.5})", false},
    {"size with an exponent", R"({"size":1e3})", false},
    {"size with a zero fraction", R"({"size":12.0})", false},
    {"size above the range", R"({"size":9223372036854775808})", false},
    {"size below the range", R"({"size":-9223372036854775809})", false},
    {"size as a boolean", R"({"size":true})", false},
    {"size as an object", R"({"size":{}})", false},
    {"version as a number", R"({"version":103})", false},
    {"version as a boolean", R"({"version":false})", false},
    {"sha256 as an array", R"({"sha256":["ab"]})", false},
    {"byte-order mark", "\xEF\xBB\xBF{\"version\":\"v\"}", false},
    {"byte-order mark after white space", " \xEF\xBB\xBF{}", false},
    {"other byte before the value", "x{}", false},
    {"empty body", "", false},
    {"white space only", " \r\n\t ", false},
    {"truncated object", R"({"version":"v")", false},
    {"truncated string", R"({"version":"v)", false},
    {"truncated null", "nul", false},
    {"array", R"([{"version":"v"}])", false},
    {"string", R"("v")", false},
    {"number", "12", false},
    {"boolean", "true", false},
};

TEST(Documents, VersionDocument) {
    for (const versionCase& c : versionCases) {
        SCOPED_TRACE(c.name);
        Result<versionInfo> got = readVersionInfo(c.body);
        // The assertion guards the accesses below, since got holds either a value or an error. A
        // mismatch ends the whole test, so later rows do not run.
        ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? "read" : got.error().text);
        if (!c.ok) {
            // Only the prefix is fixed here, which leaves the rest of the message free to change.
            EXPECT_TRUE(got.error().text.starts_with("json: ")) << got.error().text;
            continue;
        }
        EXPECT_EQ(got->Version, c.want.Version);
        EXPECT_EQ(got->SHA256, c.want.SHA256);
        EXPECT_EQ(got->Size, c.want.Size);
    }
}

// A syntax error anywhere wins over a field of the wrong type before it.
TEST(Documents, SyntaxErrorWinsOverWrongType) {
    Result<versionInfo> wrongType = readVersionInfo(R"({"size":"12"})");
    // The comma before the closing brace is the syntax error; the string value before it is the
    // type error.
    Result<versionInfo> both = readVersionInfo(R"({"size":"12",})");
    ASSERT_FALSE(wrongType.ok());
    ASSERT_FALSE(both.ok());
    EXPECT_NE(wrongType.error().text, both.error().text);
    // The expected text comes from a body whose only fault is the same comma. The number 1234
    // takes four bytes, just like "12" with its quotes, so the fault sits at the same offset in
    // both bodies and the texts match even if they mention a position.
    EXPECT_EQ(both.error().text, readVersionInfo(R"({"size":1234,})").error().text);
}

// One manifest body, what reading gives, and whether the check passes.
struct manifestCase {
    const char* name;
    std::string body;
    bool read;
    // Looked at only when read is true; a body that cannot be read never reaches the check.
    bool valid;
    manifest want{};
};

// Pastes the arguments into the JSON unescaped, so callers pass JSON escapes themselves:
// sub\/p.zip is read as sub/p.zip, and bin\\g.exe as a name with one backslash. The version is
// always 7 and the size always 100, which the expected values repeat.
std::string manifestBody(const std::string& pack, const std::string& exe,
                         const std::string& sha256) {
    return R"({"version":"7","pack":")" + pack + R"(","sha256":")" + sha256 +
           R"(","size":100,"exe":")" + exe + R"("})";
}

// Neither a version nor a size is needed to pass, and a size of -1 passes too; pack, exe and a
// digest of 64 characters are required. The names "." and ".." are refused while "..." is allowed.
// In the truncated row the first 40 bytes end just after the quote that opens the digest, so the
// string is never closed.
const manifestCase manifestCases[] = {
    {"plain", manifestBody("game-7.zip", "game.exe", digest64), true, true,
     {"7", "game-7.zip", digest64, 100, "game.exe"}},
    {"keys in other cases",
     R"({"Version":"7","PACK":"p.zip","Sha256":")" + digest64 + R"(","SIZE":-1,"eXe":"g.exe"})",
     true, true, {"7", "p.zip", digest64, -1, "g.exe"}},
    {"no version and no size", R"({"pack":"p.zip","sha256":")" + digest64 + R"(","exe":"g.exe"})",
     true, true, {"", "p.zip", digest64, 0, "g.exe"}},
    {"upper-case digest", manifestBody("p.zip", "g.exe", std::string(64, 'F')), true, true,
     {"7", "p.zip", std::string(64, 'F'), 100, "g.exe"}},
    {"unknown key with an object value",
     R"({"notes":{"pack":"x/y"},"pack":"p.zip","sha256":")" + digest64 + R"(","exe":"g.exe"})",
     true, true, {"", "p.zip", digest64, 0, "g.exe"}},
    {"odd but plain names", manifestBody("...", "a b:c", digest64), true, true,
     {"7", "...", digest64, 100, "a b:c"}},
    {"null", "null", true, false},
    {"empty object", "{}", true, false},
    {"pack empty", manifestBody("", "g.exe", digest64), true, false},
    {"exe empty", manifestBody("p.zip", "", digest64), true, false},
    {"pack with a slash", manifestBody("sub/p.zip", "g.exe", digest64), true, false},
    {"pack with an escaped slash", manifestBody(R"(sub\/p.zip)", "g.exe", digest64), true, false},
    {"exe with a backslash", manifestBody("p.zip", R"(bin\\g.exe)", digest64), true, false},
    {"exe with a slash", manifestBody("p.zip", "bin/g.exe", digest64), true, false},
    {"pack with a backslash", manifestBody(R"(sub\\p.zip)", "g.exe", digest64), true, false},
    {"pack is a dot", manifestBody(".", "g.exe", digest64), true, false},
    {"pack is two dots", manifestBody("..", "g.exe", digest64), true, false},
    {"exe is a dot", manifestBody("p.zip", ".", digest64), true, false},
    {"exe is two dots", manifestBody("p.zip", "..", digest64), true, false},
    {"digest of 63", manifestBody("p.zip", "g.exe", std::string(63, 'a')), true, false},
    {"digest of 65", manifestBody("p.zip", "g.exe", std::string(65, 'a')), true, false},
    {"digest missing", R"({"pack":"p.zip","exe":"g.exe"})", true, false},
    {"exe as a number", R"({"pack":"p.zip","sha256":")" + digest64 + R"(","exe":1})", false, false},
    {"size as a string", R"({"size":"100"})", false, false},
    {"truncated", manifestBody("p.zip", "g.exe", digest64).substr(0, 40), false, false},
    {"array", "[]", false, false},
};

TEST(Documents, Manifest) {
    for (const manifestCase& c : manifestCases) {
        SCOPED_TRACE(c.name);
        Result<manifest> got = readManifest(c.body);
        ASSERT_EQ(got.ok(), c.read) << (got.ok() ? "read" : got.error().text);
        if (!c.read) continue;
        // Run on every manifest that was read, because reading alone accepts even null and an
        // empty object.
        Status check = checkManifest(*got);
        ASSERT_EQ(check.ok(), c.valid);
        if (!c.valid) {
            // All refusals share one text, so a row shows that a manifest is refused but not which
            // field caused it.
            EXPECT_EQ(check.error().text, "manifest: invalid");
            continue;
        }
        EXPECT_EQ(got->Version, c.want.Version);
        EXPECT_EQ(got->Pack, c.want.Pack);
        EXPECT_EQ(got->SHA256, c.want.SHA256);
        EXPECT_EQ(got->Size, c.want.Size);
        EXPECT_EQ(got->Exe, c.want.Exe);
    }
}

}  // namespace

namespace {

// The file index keys: read like the others, never a reason to refuse the
// manifest; only a plain name with a 64-digit hexadecimal digest is used.
struct fileIndexCase {
    const char* name;
    std::string files;
    // An empty files or digest string means the key is left out of the body, not written with an
    // empty value.
    std::string digest;
    bool used;
};

TEST(Documents, FileIndexKeys) {
    // Exactly 64 digits in both letter cases, so substr(1) below gives the 63-digit row.
    const std::string hex64 = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789";
    const fileIndexCase cases[] = {
        {"both keys", "pack.files", hex64, true},
        {"no keys", "", "", false},
        {"no digest", "pack.files", "", false},
        {"digest of 63", "pack.files", hex64.substr(1), false},
        {"digest not hexadecimal", "pack.files", std::string(63, 'a') + "g", false},
        {"name with a slash", "sub/pack.files", hex64, false},
        {"name with a backslash", R"(sub\\pack.files)", hex64, false},
        {"name is two dots", "..", hex64, false},
    };
    for (const fileIndexCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Left without its closing brace so that the optional keys can be appended; the brace is
        // added when the body is read.
        std::string body = R"({"version":"2","pack":"p.zip","sha256":")" + std::string(64, 'a') +
                           R"(","size":1,"exe":"g.exe")";
        if (!c.files.empty()) body += R"(,"files":")" + c.files + "\"";
        if (!c.digest.empty()) body += R"(,"files_sha256":")" + c.digest + "\"";
        Result<manifest> got = readManifest(body + "}");
        ASSERT_TRUE(got.ok()) << got.error().text;
        // Holds for every row: a bad name or digest for the index must not make the manifest
        // invalid.
        EXPECT_TRUE(checkManifest(*got).ok());
        EXPECT_EQ(hasFileIndex(*got), c.used);
        if (c.used) {
            // The digest comes back as written, upper-case letters included.
            EXPECT_EQ(got->FilesSHA256, c.digest);
        }
    }
    // A value of the wrong type differs from an unusable one: it already fails in readManifest,
    // before checkManifest or hasFileIndex could be asked.
    Result<manifest> wrongType = readManifest(R"({"pack":"p.zip","files":7})");
    ASSERT_FALSE(wrongType.ok());
    EXPECT_EQ(wrongType.error().text, R"(json: "files" is not a string)");
}

}  // namespace
