// Feeds arbitrary bytes to the container reader and, when they decode, loads
// the module into a fresh instance (merge, remap, verify, type-check,
// analyse) and prints it back as assembly. See fuzz_inputs.hpp for how the
// input becomes a container.
#include "fuzz/fuzz_inputs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes = fuzzing::container_of(data, size);
    (void)nkcore::load_module(fuzzing::make_instance(), bytes);
    (void)nkcore::disassemble_module(bytes);
    return 0;
}
