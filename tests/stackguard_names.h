/* Included first where the unit tests build the stack guard itself (src/stackguard.cpp) and where
   they test it (test_stackguard.cpp): the guard and its functions under names of their own, so
   that they sit beside the stand-in's SeedStackGuard and MixStackGuard (stackguard_stub.cpp,
   which the start-up's tests read in the log) and apart from the host's own stack protector. */
#ifndef FLASH_TEST_STACKGUARD_NAMES_H
#define FLASH_TEST_STACKGUARD_NAMES_H

#define __stack_chk_guard program_stack_chk_guard
#define __stack_chk_fail program_stack_chk_fail
#define __chk_fail program_chk_fail
#define SeedStackGuard ProgramSeedStackGuard
#define MixStackGuard ProgramMixStackGuard

#endif
