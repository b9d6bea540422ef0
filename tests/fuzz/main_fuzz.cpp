/* libFuzzer's entry: one run of the target, every answer taken from the input's bytes. */
#include <fuzzer/FuzzedDataProvider.h>

#include <stdio.h>
#include <stdlib.h>

#include "answers.h"
#include "target.h"

namespace {

/* With FLASH_FUZZ_TRACE set, every answer is printed as it is given: what a finding's input did. */
class Provider : public fuzz::Source {
public:
    explicit Provider(FuzzedDataProvider &p) : bytes(p), trace(getenv("FLASH_FUZZ_TRACE") != NULL) {}

    uint64_t pick(const char *what, uint64_t lo, uint64_t hi) override
    {
        uint64_t v = bytes.ConsumeIntegralInRange<uint64_t>(lo, hi);
        if (trace)
            fprintf(stderr, "%s = %llu\n", what, (unsigned long long)v);
        return v;
    }

    std::string text(const char *what, size_t max) override
    {
        std::string t = bytes.ConsumeRandomLengthString(max);
        if (trace) {
            fprintf(stderr, "%s = \"", what);
            for (unsigned char c : t)
                fprintf(stderr, c >= 0x20 && c < 0x7F && c != '\\' && c != '"' ? "%c" : "\\x%02x", c);
            fprintf(stderr, "\" (%zu bytes)\n", t.size());
        }
        return t;
    }

private:
    FuzzedDataProvider &bytes;
    bool trace;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider bytes(data, size);
    Provider provider(bytes);
    fuzz::use(&provider);
    fuzz::runTarget();
    return 0;
}
