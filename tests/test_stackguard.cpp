// The stack guard's value, from the guard's own source (src/stackguard.cpp, built for these tests
// under names of their own: stackguard_names.h): the first seed moves it off /GS's well-known
// default, the system's random numbers change it again, and it is never left at zero. (When the
// start-up seeds and mixes, and with what: test_dllsearch.)
#include "stackguard_names.h"

#include <gtest/gtest.h>

#include <string.h>

#include "fixture.h"
#include "flash.h"
#include "win32_stub.h"

extern "C" void *__stack_chk_guard;

namespace {

// /GS's default cookie: what an exe's guard holds until something seeds it.
const UINT_PTR gsDefault = 0xBB40E64E;

UINT_PTR guard()
{
    return (UINT_PTR)__stack_chk_guard;
}

// What the stand-in's SystemFunction036 draws: 0x5a in every byte.
UINT_PTR drawn()
{
    UINT_PTR r;
    memset(&r, 0x5A, sizeof r);
    return r;
}

class StackGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture::resetStandIn();
        __stack_chk_guard = (void *)gsDefault; // as the exe starts
    }
    void TearDown() override { __stack_chk_guard = (void *)gsDefault; }
};

// After the first seed the guard is no longer /GS's default; the system's random numbers then
// change it again, by exactly what they are.
TEST_F(StackGuard, FirstSeedLeavesTheDefaultAndTheRandomNumbersChangeItAgain)
{
    SeedStackGuard();
    UINT_PTR seeded = guard();
    EXPECT_NE(seeded, gsDefault) << "the first seed left the guard at /GS's default";
    EXPECT_NE(seeded, 0u);

    MixStackGuard(drawn());
    EXPECT_NE(guard(), seeded) << "the random numbers did not reach the guard";
    EXPECT_EQ(guard(), seeded ^ drawn());
}

// A canary of zero is what a string overrun writes most easily: random numbers that would cancel
// the guard to zero leave /GS's default instead.
TEST_F(StackGuard, IsNeverLeftAtZero)
{
    SeedStackGuard();
    MixStackGuard(guard());
    EXPECT_EQ(guard(), gsDefault);
}

} // namespace
