/*
 * Puts test documents where the local test server finds them; serving clears the fault rules and
 * the request log, so a test sets its faults after the last document.
 */
#include "tests/unit/served_documents.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/unit/test_signer.h"
#include "tests/unit/testserver.h"

std::string documentBase() { return testServerUrl("tavrine/"); }

void serveDocument(const std::string& path, const std::string& text) {
    clearFaults();
    clearRequestLog();
    std::string file = testRootPath("tavrine/" + path);
    ASSERT_TRUE(makeDirs(parentPath(file)));
    ASSERT_TRUE(writeWholeFile(file, text));
}

void serveSignedDocument(const std::string& path, const std::string& text) {
    serveDocument(path + ".sig", runSignature(text));
    serveDocument(path, text);
}

std::string paddedVersionDocument(size_t length, const std::string& after) {
    const std::string head = R"({"version":"v","pad":")", tail = R"("})";
    // Head takes 22 bytes and tail 2, so length 24 gives no padding and less would wrap around.
    return head + std::string(length - head.size() - tail.size(), 'x') + tail + after;
}
