#include "foundation/system/TestHost.h"

#include <QtGlobal>

#include <gtest/gtest.h>

TEST(TestHost, FlagFollowsTheEnvironmentAsItWasAtFirstUse)
{
    const bool atStart = qEnvironmentVariableIsSet("XCTestConfigurationFilePath");
    EXPECT_EQ(nemba::runsInTestHost(), atStart);

    // Read once: a later change to the environment does not move it.
    if (atStart)
        qunsetenv("XCTestConfigurationFilePath");
    else
        qputenv("XCTestConfigurationFilePath", "/dev/null");
    EXPECT_EQ(nemba::runsInTestHost(), atStart);
    if (atStart)
        qputenv("XCTestConfigurationFilePath", "/dev/null");
    else
        qunsetenv("XCTestConfigurationFilePath");
}
