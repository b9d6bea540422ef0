/* What each fuzz target provides: one run of the program, answered from the source in use,
   and the scenarios its seeds are written from (the unit tests' cases, as answers). */
#ifndef FLASH_FUZZ_TARGET_H
#define FLASH_FUZZ_TARGET_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace fuzz {

void runTarget();

/* A seed: the answers it names, by decision, in the order the run asks for them; every other
   decision gets its usual answer. */
struct Scenario {
    const char *name;
    std::vector<std::pair<std::string, uint64_t>> picks;
    std::vector<std::pair<std::string, std::string>> texts;
};
const std::vector<Scenario> &scenarios();

} // namespace fuzz

#endif
