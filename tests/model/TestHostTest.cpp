#include "foundation/system/TestHost.h"

#include <QtGlobal>

#include <gtest/gtest.h>

TEST(TestHost, FlagFollowsTheEnvironmentAsItWasAtFirstUse)
{
    const bool atStart = qEnvironmentVariableIsSet(nemba::testHostVariable);
    EXPECT_EQ(nemba::runsInTestHost(), atStart);

    // Read once: a later change to the environment does not move it.
    if (atStart)
        qunsetenv(nemba::testHostVariable);
    else
        qputenv(nemba::testHostVariable, "1");
    EXPECT_EQ(nemba::runsInTestHost(), atStart);
    if (atStart)
        qputenv(nemba::testHostVariable, "1");
    else
        qunsetenv(nemba::testHostVariable);
}
