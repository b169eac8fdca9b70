/*
 * Checks the message box that asks on the terminal, writing its text to standard error and reading
 * the answer from standard input. Files take the place of descriptors 0 and 2 during the calls,
 * and what the box showed is read back from the second. A box whose input ends before a valid
 * answer gives 0.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "tests/unit/tempdir.h"
#include "winui/msgbox.h"

namespace {

// Points a standard descriptor at a file for the span of a test.
struct redirected {
    int fd, saved;
    // The copy of the old descriptor is made in the initialiser, before dup2 replaces the target;
    // the destructor needs it to put the original back.
    redirected(int target, const std::string& path, int flags) : fd(target), saved(dup(target)) {
        int file = open(path.c_str(), flags, 0644);
        dup2(file, target);
        close(file);
    }
    ~redirected() {
        dup2(saved, fd);
        close(saved);
    }
};

struct answerCase {
    // Style 5 offers retry (4) and cancel (2), style 0 only ok (1).
    unsigned style;
    std::string input;
    int id;
};

TEST(MessageBoxStandIn, ReadsOneAnswerPerBox) {
    const std::vector<answerCase> cases = {
        {5, "retry\n", 4},       {5, "R\n", 4},  {5, "Cancel\n", 2}, {5, "c\r\n", 2},
        {0, "ok\n", 1},          {0, "O", 1},    {1, "cancel\n", 2}, {5, "", 0},
        {5, "maybe\nretry\n", 4},  // an unknown answer asks again
        {0, "retry\n", 0},         // not a button of this box: asked again, then input ends
    };
    std::string dir = makeTempDir();
    for (const answerCase& c : cases) {
        std::string in = joinPath(dir, "in"), err = joinPath(dir, "err");
        ASSERT_TRUE(writeWholeFile(in, c.input).ok());
        int id;
        {
            // The inner block ends the redirection before the checks below.
            redirected input(0, in, O_RDONLY), output(2, err, O_WRONLY | O_CREAT | O_TRUNC);
            id = messageBox("Something went wrong", "Tavrine", c.style);
        }
        EXPECT_EQ(id, c.id) << "style " << c.style << ", input " << testing::PrintToString(c.input);
        std::string shown = readWholeFile(err).value();
        EXPECT_NE(shown.find("Tavrine"), std::string::npos) << shown;
        EXPECT_NE(shown.find("Something went wrong"), std::string::npos) << shown;
    }
}

TEST(MessageBoxStandIn, SuccessiveBoxesTakeSuccessiveLines) {
    std::string dir = makeTempDir();
    std::string in = joinPath(dir, "in"), err = joinPath(dir, "err");
    ASSERT_TRUE(writeWholeFile(in, "retry\ncancel\n").ok());
    // One redirection spans all three calls, so a box that consumed more than its own line would
    // take the next one's answer.
    redirected input(0, in, O_RDONLY), output(2, err, O_WRONLY | O_CREAT | O_TRUNC);
    EXPECT_EQ(messageBox("first", "Tavrine", 5), 4);
    EXPECT_EQ(messageBox("second", "Tavrine", 5), 2);
    EXPECT_EQ(messageBox("third", "Tavrine", 5), 0);
    std::string shown = readWholeFile(err).value();
    EXPECT_NE(shown.find("(retry/cancel)"), std::string::npos) << shown;
}

}  // namespace
