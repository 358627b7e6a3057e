// Feeds arbitrary bytes to the assembly reader, then (when they read) through
// the type checker, the printer, and the byte encoding and back.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "nkinstr/encoding/encoding.hpp"
#include "nkinstr/modules/fmt/printer.hpp"
#include "nkinstr/modules/parser/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nkinstr::Module module;
    nkinstr::TypeRegistry registry;
    std::string_view source(reinterpret_cast<const char*>(data), size);
    if (!nkinstr::extend_module_from_string(module, registry, source).ok()) return 0;
    for (const auto& [uuid, function] : module.functions) (void)function->type_check(registry);
    // Types read from text cannot stand for more text than the source holds.
    if (!nkinstr::module_text(module, registry, 64 * size + 4096)) __builtin_trap();
    nkinstr::VectorSink sink;
    nkinstr::encode_module(sink, module);
    nkinstr::ByteReader in(std::span<const std::uint8_t>(sink.bytes));
    auto decoded = nkinstr::decode_module(in);
    if (!decoded.ok() || !(decoded.value() == module)) __builtin_trap();
    return 0;
}
