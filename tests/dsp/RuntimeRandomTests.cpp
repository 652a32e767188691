/*
 * Checks CRuntimeRandom against a fixed table of its first ten draws. It also checks that separate
 * instances keep separate state, that reset() returns an instance to its first draw, and that
 * across 2^20 draws every value lies in [0, maxValue] with both ends reached.
 */
#include <gtest/gtest.h>

#include "dsp/RuntimeRandom.h"

TEST (RuntimeRandom, FirstDrawsMatchTheWindowsRuntimeSequence)
{
    CRuntimeRandom random;
    const int expected[] = { 41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464 };

    for (int value : expected)
        EXPECT_EQ (random.next(), value);
}

TEST (RuntimeRandom, InstancesAreIndependentAndResetRestarts)
{
    CRuntimeRandom a, b;
    a.next();
    a.next();
    EXPECT_EQ (b.next(), 41);   // b is untouched by a's draws

    a.reset();
    EXPECT_EQ (a.next(), 41);
}

TEST (RuntimeRandom, EveryDrawLiesInTheRuntimeRange)
{
    CRuntimeRandom random;
    int lowest = CRuntimeRandom::maxValue, highest = 0;

    // 1 << 20 is 1048576 draws, enough that both 0 and maxValue must turn up for the last two
    // checks to pass.
    for (int i = 0; i < 1 << 20; ++i)
    {
        const int v = random.next();
        ASSERT_GE (v, 0);
        ASSERT_LE (v, CRuntimeRandom::maxValue);
        lowest = std::min (lowest, v);
        highest = std::max (highest, v);
    }

    EXPECT_EQ (lowest, 0);
    EXPECT_EQ (highest, CRuntimeRandom::maxValue);
}
