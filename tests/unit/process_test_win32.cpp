// What only Windows records: the raw command line and the start-up flags.
#include <windows.h>

#include <gtest/gtest.h>

#include "argv_reference.h"
#include "platform/process.h"
#include "recorder.h"

namespace {

using ProcessWin32Test = RecorderTest;

TEST_F(ProcessWin32Test, CommandLineIsTheQuotedForm) {
    nlohmann::json r = runRecorded({.args = awkwardArguments()});
    EXPECT_EQ(r.value("commandLine", ""), windowsCommandLine(recorderPath(), awkwardArguments()));
}

TEST_F(ProcessWin32Test, StartFlagsReachTheChild) {
    struct {
        bool noWindow, hideWindow;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "noWindow " << c.noWindow << ", hideWindow " << c.hideWindow);
        nlohmann::json r = runRecorded({.noWindow = c.noWindow, .hideWindow = c.hideWindow});
        unsigned flags = r.value("startupFlags", 0u);
        EXPECT_TRUE(flags & STARTF_USESTDHANDLES);
        EXPECT_EQ((flags & STARTF_USESHOWWINDOW) != 0, c.hideWindow);
        if (c.hideWindow) {
            EXPECT_EQ(r.value("showWindow", -1), SW_HIDE);
        }
        // A console child shares this process's console window unless told
        // to have none. Only a test run with a console window (wineconsole,
        // a Windows terminal) can tell the two apart.
        EXPECT_EQ(r.value("console", true), !c.noWindow && GetConsoleWindow() != nullptr);
    }
}

}  // namespace
