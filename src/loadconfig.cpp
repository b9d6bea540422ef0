/* The load configuration of the clang build, for Control Flow Guard. clang (-mguard=cf) checks
   every indirect call through __guard_check_icall_fptr, and lld (--guard-cf) writes the table of
   the functions that may be called so; Windows finds both through the image's load
   configuration, _load_config_used. mingw-w64's runtime supplies neither, and its
   IMAGE_LOAD_CONFIG_DIRECTORY32 ends before the guard fields, so the program declares the whole
   current 32-bit layout itself. MSVC builds take /guard:cf and their runtime's own. */
#include <windows.h>
#include <stddef.h>

/* Written by lld: the guard's function table and flags, and its tables of address-taken imports
   and long-jump targets. The counts and flags are absolute symbols: their address is the value. */
extern "C" {
extern const char __guard_fids_table[], __guard_fids_count[], __guard_flags[];
extern const char __guard_iat_table[], __guard_iat_count[];
extern const char __guard_longjmp_table[], __guard_longjmp_count[];
extern void *__stack_chk_guard; /* src/stackguard.cpp */
}

/* The current layout of IMAGE_LOAD_CONFIG_DIRECTORY32, 192 bytes. Addresses are pointers, so that
   the linker relocates them; counts and flags are 32-bit values. */
struct LoadConfig32 {
    DWORD Size;
    DWORD TimeDateStamp;
    WORD MajorVersion, MinorVersion;
    DWORD GlobalFlagsClear, GlobalFlagsSet;
    DWORD CriticalSectionDefaultTimeout;
    DWORD DeCommitFreeBlockThreshold, DeCommitTotalFreeThreshold;
    const void *LockPrefixTable;
    DWORD MaximumAllocationSize, VirtualMemoryThreshold;
    DWORD ProcessHeapFlags, ProcessAffinityMask;
    WORD CSDVersion, DependentLoadFlags;
    const void *EditList;
    const void *SecurityCookie;
    const void *SEHandlerTable;
    DWORD SEHandlerCount;
    const void *GuardCFCheckFunctionPointer;
    const void *GuardCFDispatchFunctionPointer;
    const void *GuardCFFunctionTable;
    const void *GuardCFFunctionCount;
    const void *GuardFlags;
    WORD CodeIntegrityFlags, CodeIntegrityCatalog;
    DWORD CodeIntegrityCatalogOffset, CodeIntegrityReserved;
    const void *GuardAddressTakenIatEntryTable;
    const void *GuardAddressTakenIatEntryCount;
    const void *GuardLongJumpTargetTable;
    const void *GuardLongJumpTargetCount;
    const void *DynamicValueRelocTable;
    const void *CHPEMetadataPointer;
    const void *GuardRFFailureRoutine;
    const void *GuardRFFailureRoutineFunctionPointer;
    DWORD DynamicValueRelocTableOffset;
    WORD DynamicValueRelocTableSection, Reserved2;
    const void *GuardRFVerifyStackPointerFunctionPointer;
    DWORD HotPatchTableOffset, Reserved3;
    const void *EnclaveConfigurationPointer;
    const void *VolatileMetadataPointer;
    const void *GuardEHContinuationTable;
    DWORD GuardEHContinuationCount;
    const void *GuardXFGCheckFunctionPointer;
    const void *GuardXFGDispatchFunctionPointer;
    const void *GuardXFGTableDispatchFunctionPointer;
    const void *CastGuardOsDeterminedFailureMode;
    const void *GuardMemcpyFunctionPointer;
};
static_assert(sizeof(LoadConfig32) == 192, "IMAGE_LOAD_CONFIG_DIRECTORY32 is 192 bytes");
static_assert(offsetof(LoadConfig32, SecurityCookie) == 0x3C, "SecurityCookie");
static_assert(offsetof(LoadConfig32, GuardCFCheckFunctionPointer) == 0x48, "guard fields");
static_assert(offsetof(LoadConfig32, GuardFlags) == 0x58, "GuardFlags");
static_assert(offsetof(LoadConfig32, GuardLongJumpTargetCount) == 0x74, "long-jump table");

/* The check until a loader that knows Control Flow Guard replaces the pointer: lets every call
   through. The instrumented caller keeps the target in ecx and expects every register kept, so
   the function is one `ret` and nothing else, whatever the optimisation (the exe check
   disassembles it). */
extern "C" __attribute__((naked)) void __fastcall no_check(UINT_PTR)
{
    __asm__("ret");
}

/* Read-only, in a section of its own (.00cfg, as Microsoft's linker lays it out): once the
   loader has set it, nothing in the process can point the check elsewhere. */
extern "C" {
extern void (__fastcall *const __guard_check_icall_fptr)(UINT_PTR);
__attribute__((section(".00cfg"), used)) void (__fastcall *const __guard_check_icall_fptr)(UINT_PTR) = no_check;

extern const LoadConfig32 _load_config_used;
__attribute__((used)) const LoadConfig32 _load_config_used = {
    sizeof(LoadConfig32), 0, 0, 0, 0, 0, 0, 0, 0, NULL, 0, 0, 0, 0, 0,
    /* DependentLoadFlags: Windows 10 1607 and later take the exe's own imports from System32
       only, never from the program's folder. */
    LOAD_LIBRARY_SEARCH_SYSTEM32,
    NULL,
    /* The stack protector's guard: a loader that sees it still at /GS's default value seeds it,
       and stackguard.cpp mixes its own seed in. */
    &__stack_chk_guard,
    /* No SEH table: the exe is linked NO_SEH (it registers no frame-based handler; the exe
       checks prove it), which tells Windows that no handler in it is valid at all. */
    NULL, 0,
    (const void *)&__guard_check_icall_fptr, NULL,
    __guard_fids_table, __guard_fids_count, __guard_flags,
    0, 0, 0, 0,
    __guard_iat_table, __guard_iat_count,
    __guard_longjmp_table, __guard_longjmp_count,
    NULL, NULL, NULL, NULL, 0, 0, 0, NULL, 0, 0, NULL, NULL, NULL, 0, NULL, NULL, NULL, NULL, NULL,
};
}
