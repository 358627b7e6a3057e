// Feeds arbitrary bytes to the assembly reader, then (when they read) through
// the type checker, the printer, and the byte encoding and back. The streamed
// reader, whose chunks are a few tokens long in fuzzing builds, must read
// exactly what the whole-source reader reads. A failure that names its code
// must be placed inside the source.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nkinstr/assembly/extend_module.hpp"
#include "nkinstr/assembly/place_failure.hpp"
#include "nkinstr/check/type_check.hpp"
#include "nkinstr/encoding/encoding.hpp"
#include "nkinstr/text/printer/printer.hpp"
#include "nkinstr/text/reader/grammar.hpp"
#include "nkinstr/text/reader/lexer.hpp"

namespace {

using namespace nkinstr;

parser::State fresh_state(TypeRegistry& registry) {
    return parser::State(
        registry, [](std::string_view, bool) -> std::optional<Uuid> { return Uuid{}; }, [] { return Uuid{}; });
}

std::vector<std::string> item_texts(const std::vector<parser::Item>& items, const TypeRegistry& registry) {
    std::vector<std::string> out;
    for (const parser::Item& item : items) {
        std::string text;
        if (const auto* f = std::get_if<Function>(&item)) append_function(text, *f, PrintContext{&registry, nullptr});
        else text = "import " + std::get<parser::ImportItem>(item).path;
        out.push_back(std::move(text));
    }
    return out;
}

// A streamed read that succeeds must agree with the whole-source read.
void check_stream_against_whole(std::string_view source) {
    TypeRegistry registry;
    parser::State streamed_state = fresh_state(registry);
    auto streamed = parser::parse_stream(source, streamed_state);
    if (!streamed) return;
    const parser::LexResult lexed = parser::lex(source);
    if (!lexed.errors.empty()) __builtin_trap();
    parser::State whole_state = fresh_state(registry);
    parser::ParseOutcome whole = parser::parse_tokens(lexed.tokens, whole_state);
    if (!whole.errors.empty()) __builtin_trap();
    if (item_texts(*streamed, registry) != item_texts(whole.items, registry)) __builtin_trap();
}

// Reading the source again finds the code of an error that has a site, and
// its span lies within the source.
void check_placement(std::string_view source, const Error& error) {
    const auto place = place_failure({source}, error.message());
    if (!place) {
        if (error.site()) __builtin_trap();
        return;
    }
    if (place->source != 0 || place->span.start > place->span.end || place->span.end > source.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view source(reinterpret_cast<const char*>(data), size);
    check_stream_against_whole(source);

    Module module;
    TypeRegistry registry;
    if (Status read = extend_module_from_string(module, registry, source); !read.ok()) {
        check_placement(source, read.error());
        return 0;
    }
    bool placed = false;
    for (const auto& [uuid, function] : module.functions) {
        Status checked = nkinstr::type_check(*function, registry);
        if (!checked.ok() && !placed) {
            check_placement(source, checked.error());
            placed = true;
        }
    }
    // Types read from text cannot stand for more text than the source holds.
    if (!module_text(module, registry, 64 * size + 4096)) __builtin_trap();
    VectorSink sink;
    encode_module(sink, module);
    ByteReader in(std::span<const std::uint8_t>(sink.bytes));
    auto decoded = decode_module(in);
    if (!decoded.ok() || !(decoded.value() == module)) __builtin_trap();
    return 0;
}
