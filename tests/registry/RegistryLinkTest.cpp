#include <gtest/gtest.h>

// Keeps the registry test executable non-empty while the registry grows.
TEST(Registry, Links)
{
    SUCCEED();
}
