// exit_test.cpp: the ways a program ends, each checked in a child process.
#include "fixture.hpp"

#include <krv/krv.h>

#include <unistd.h>

#include <cstring>

namespace krv::test {
namespace {

using HostDeathTest = HostTest;

TEST_F(HostDeathTest, FatalErrorPrintsAndExitsWithItsLevel) {
    EXPECT_EXIT(host->call("fatal"), ::testing::ExitedWithCode(2), "fatal error: boom");
}

TEST_F(HostDeathTest, AbortProgramExitsWithTheLowByte) {
    EXPECT_EXIT(host->call("abort"), ::testing::ExitedWithCode(255), "program aborted \\(-1\\)");
}

TEST_F(HostDeathTest, ExitProgramPrintsTheMessageThenRunsShutdownHooks) {
    // stdout joins stderr in the child so the order of both can be checked.
    EXPECT_EXIT((dup2(2, 1), host->call("exit", "bye now", 3)), ::testing::ExitedWithCode(3),
                "bye now\n(.|\n)*hosttest shutdown \\(exiting 1\\)");
}

TEST_F(HostDeathTest, ExitMessageIsBoundedByItsBuffer) {
    FileServices* fs = host->services()->files;
    EXPECT_EXIT(
        {
            dup2(2, 1);
            std::memset(fs->exit_message, 'x', KRV_EXIT_MESSAGE_SIZE);  // no terminator at all
            fs->exit_program(0);
        },
        ::testing::ExitedWithCode(0), std::string(KRV_EXIT_MESSAGE_SIZE - 1, 'x') + "\n");
}

TEST_F(HostDeathTest, AnEmptyMessagePrintsNothing) {
    EXPECT_EXIT((dup2(2, 1), host->call("exit", "", 0)), ::testing::ExitedWithCode(0), "^hosttest shutdown \\(exiting 1\\)\n$");
}

}  // namespace
}  // namespace krv::test
