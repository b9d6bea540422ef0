/* Stands in for src/stackguard.cpp, which holds the Windows build's stack protector guard: the
   host has a stack protector of its own. Seeding it is a call in the log, so that tests see
   where the start-up seeds the guard and what it mixes in. */
#include <stdio.h>

#include "win32_stub.h"

void SeedStackGuard()
{
    stub::log("SeedStackGuard()");
}

void MixStackGuard(UINT_PTR random)
{
    char hex[2 + 2 * sizeof random + 1];
    snprintf(hex, sizeof hex, "0x%llx", (unsigned long long)random);
    stub::log(std::string("MixStackGuard(") + hex + ")");
}
