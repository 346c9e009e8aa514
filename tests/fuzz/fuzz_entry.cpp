// libFuzzer's entry of one fuzz target: FUZZ_TARGET names the reader's
// entry, compiled once for the replay test and the target.
#include <stddef.h>
#include <stdint.h>

extern "C" int FUZZ_TARGET(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return FUZZ_TARGET(data, size); }
