// Whatever loads disassembles to text that compiles back to the same
// program. For each input that loads into a fresh instance (see
// fuzz_inputs.hpp for how the input becomes a container):
//  - its disassembly has exactly one function header per function, so no
//    name or text can pass for more code;
//  - when the text can state the whole module (no external functions, link
//    UUIDs, wildcard types, invoke calling conventions, types without a text
//    form, or instruction fields the text cannot state, such as alignment 0
//    or instruction-count flags outside the named ones), the text compiles,
//    and the compiled module is the loaded one up to identifiers: the same
//    functions, blocks, instructions and types.
#include <cstdio>
#include <string_view>

#include "fuzz/fuzz_inputs.hpp"
#include "nkcore/driver/compiler.hpp"
#include "nkcore/instance/instance.hpp"
#include "nkinstr/tests/module_equivalence.hpp"

namespace {

[[noreturn]] void finding(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "fuzz_roundtrip: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(detail.size()), detail.data());
    __builtin_trap();
}

std::size_t function_headers(std::string_view text) {
    std::size_t count = text.starts_with("define ") ? 1 : 0;
    for (std::size_t at = text.find("\ndefine "); at != std::string_view::npos; at = text.find("\ndefine ", at + 1))
        ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes = fuzzing::container_of(data, size);
    if (!nkcore::load_module(fuzzing::make_instance(), bytes).ok()) return 0;

    nkcore::DiscardingLogTarget discard;
    const auto& version = nkcore::build_info().value()->package.version;
    auto loaded = nkcore::decode(bytes, version, discard);
    if (!loaded.ok()) finding("a loaded container does not decode", loaded.error().message());
    const nkinstr::Module& original = loaded.value().module;
    const nkinstr::TypeRegistry& original_types = loaded.value().type_registry;

    auto text = nkcore::disassemble_module(bytes);
    if (!text.ok()) return 0;  // text longer than a container of this size may print
    if (function_headers(text.value()) != original.functions.size())
        finding("the disassembly has another number of function headers", text.value());
    if (nkinstr::testing::inexpressible_in_text(original, original_types)) return 0;

    const auto instance = fuzzing::make_instance();
    nkcore::ModuleCompileInfo info;
    info.sources.push_back(
        nkcore::ModuleSourceInfo{nkcore::ModuleSourceType::Assembly, "disassembly", text.value(), {}});
    auto compiled = nkcore::compile_sources(*instance, std::move(info));
    if (!compiled.ok()) finding("the disassembly does not compile: " + compiled.error().message(), text.value());
    auto reread = nkcore::decode(compiled.value(), version, discard);
    if (!reread.ok()) finding("the compiled disassembly does not decode", reread.error().message());
    if (auto difference = nkinstr::testing::difference_after_reading_back(
            original, original_types, reread.value().module, reread.value().type_registry))
        finding(*difference, text.value());
    return 0;
}
