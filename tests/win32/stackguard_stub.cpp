/* Stands in for src/stackguard.cpp, which holds the Windows build's stack protector guard: the
   host has a stack protector of its own. Seeding it is one call in the log, so that tests see
   where the start-up seeds the guard. */
#include "win32_stub.h"

void SeedStackGuard()
{
    stub::log("SeedStackGuard()");
}
