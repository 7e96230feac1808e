#include "foundation/TestHost.h"

#include <gtest/gtest.h>

TEST(TestHost, FlagIsStableForTheRun)
{
    EXPECT_EQ(nemba::runsInTestHost(), nemba::runsInTestHost());
}
