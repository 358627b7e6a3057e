// The streaming reader (chunked lexing, lexing ahead on a second thread) must
// read exactly what the whole-source reader reads, and fall back to it for
// every source with an error.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "nkinstr/modules/fmt/printer.hpp"
#include "nkinstr/modules/parser/grammar.hpp"
#include "nkinstr/modules/parser/lexer.hpp"
#include "nkinstr/modules/parser/parser.hpp"
#include "nkinstr/modules/parser/token_stream.hpp"

using namespace nkinstr;
using namespace nkinstr::parser;

namespace {

State make_state(TypeRegistry& registry) {
    return State(
        registry, [](std::string_view, bool) -> std::optional<Uuid> { return Uuid{}; },
        [] { return Uuid::new_v4(); });
}

// `functions` functions with struct types (braces inside functions), big
// literals, escaped strings are not in the grammar of bodies, so comments and
// blank lines stand in for the other token shapes.
std::string source_of(std::size_t functions) {
    std::string src = "; generated\n\n";
    for (std::size_t f = 0; f < functions; ++f) {
        src += fmt::format(
            "define {{i64, fp64}} f{}(%a: i64, %p: ptr) {{\n"
            "entry:\n"
            "  %s: {{i64, fp64}} = insertvalue {{i64, fp64}} undef, %a, i32 0 ; comment\n"
            "  %b: i128 = cast.sext %a\n"
            "  %c: i128 = iadd.wrap %b, i128 170141183460469231731687303715884105727\n"
            "  %d: fp64 = cast.sitofp %a\n"
            "  %e: fp64 = fadd %d, fp64 1.5e300\n"
            "  %q: ptr = getelementptr [4 x {{i64, fp64}}], %p, i64 0, i64 1\n"
            "  jump next\n"
            "next:\n"
            "  ret %s\n"
            "}}\n\n",
            f);
    }
    return src;
}

std::vector<std::string> function_texts(const std::vector<Item>& items, const TypeRegistry& registry) {
    std::vector<std::string> out;
    for (const Item& item : items) {
        std::string text;
        append_function(text, std::get<Function>(item), PrintContext{&registry, nullptr});
        out.push_back(std::move(text));
    }
    return out;
}

TEST(TokenStream, ChunksConcatenateToTheWholeLexAndEndBetweenItems) {
    const std::string src = source_of(40);
    const LexResult whole = lex(src);
    ASSERT_TRUE(whole.errors.empty());

    ChunkLexer chunks(src);
    LexResult chunk;
    std::vector<TokenKind> kinds;
    std::vector<std::size_t> starts;
    bool more = true;
    std::size_t count = 0;
    while (more) {
        more = chunks.next(chunk, 50);
        ++count;
        ASSERT_TRUE(chunk.errors.empty());
        if (more) {
            ASSERT_GE(chunk.tokens.size(), 50u);
            EXPECT_EQ(chunk.tokens.tokens.back().kind, TokenKind::Newline);
            EXPECT_EQ(src.substr(chunk.tokens.starts.back() - 1, 2), "}\n") << "a chunk ends after a function";
        }
        for (const Token& t : chunk.tokens.tokens) kinds.push_back(t.kind);
        starts.insert(starts.end(), chunk.tokens.starts.begin(), chunk.tokens.starts.end());
    }
    EXPECT_GT(count, 10u);
    ASSERT_EQ(kinds.size(), whole.tokens.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) ASSERT_EQ(kinds[i], whole.tokens.tokens[i].kind) << i;
    EXPECT_EQ(starts, whole.tokens.starts);
}

// Inline lexing (below the thread threshold, several chunks) and lexing ahead
// on a thread (above it) read the same functions as the whole-source parse.
TEST(TokenStream, StreamedParseReadsWhatTheWholeParseReads) {
    for (std::size_t functions : {1u, 400u, 3000u}) {
        const std::string src = source_of(functions);
        SCOPED_TRACE(fmt::format("{} bytes", src.size()));
        TypeRegistry registry;
        State whole_state = make_state(registry);
        const LexResult lexed = lex(src);
        ParseOutcome whole = parse_tokens(lexed.tokens, whole_state);
        ASSERT_TRUE(whole.errors.empty());

        State streamed_state = make_state(registry);
        auto streamed = parse_stream(src, streamed_state);
        ASSERT_TRUE(streamed.has_value());
        EXPECT_EQ(function_texts(*streamed, registry), function_texts(whole.items, registry));
    }
    EXPECT_LT(source_of(400).size(), TokenStream::kThreadedBytes);
    EXPECT_GT(source_of(3000).size(), TokenStream::kThreadedBytes);
    EXPECT_GT(lex(source_of(400)).tokens.size(), 2 * TokenStream::kChunkTokens);
}

// The error a source gets from extend_module_from_string, as text with spans.
std::string extend_error(const std::string& src) {
    Module module;
    TypeRegistry registry;
    Status s = extend_module_from_string(module, registry, src);
    if (s.ok()) return "ok";
    const auto* errs = s.error().get_if<errors::ParserErrors>();
    if (!errs) return s.error().message();
    std::string out;
    for (const auto& e : errs->errors) out += fmt::format("[{}, {}) {}\n", e.start, e.end, e.message);
    return out + fmt::format("{} tokens", errs->tokens.size());
}

// The same errors straight from the whole-source reader.
std::string whole_reader_error(const std::string& src) {
    const LexResult lexed = lex(src);
    std::string out;
    if (!lexed.errors.empty()) {
        for (const auto& e : lexed.errors) out += fmt::format("[{}, {}) {}\n", e.span.start, e.span.end, e.message);
        return out + "0 tokens";
    }
    TypeRegistry registry;
    State state = make_state(registry);
    ParseOutcome parsed = parse_tokens(lexed.tokens, state);
    for (const auto& e : parsed.errors) {
        const std::size_t start = e.first < lexed.tokens.size() ? lexed.tokens.span(e.first).start : src.size();
        const std::size_t end = e.last - 1 < lexed.tokens.size() ? lexed.tokens.span(e.last - 1).end : src.size();
        out += fmt::format("[{}, {}) {}\n", start, end, e.message);
    }
    return out + fmt::format("{} tokens", lexed.tokens.size());
}

TEST(TokenStream, ErrorsInLaterChunksAreReportedByTheWholeReader) {
    const std::string body = source_of(3000);  // lexed ahead on a thread, many chunks
    const std::vector<std::string> damaged = {
        body + "define void g() {\ne: trap\n} @\n",                        // lexing error at the end
        body.substr(0, body.size() / 2) + " i0 " + body.substr(body.size() / 2),  // recorded lexing error
        body + "define void g() {\ne: %x: i32 = iadd %y, %z\n ret void\n}\n",  // recorded parse error
        body + "define void g()\n{\ne: trap\n}\n",  // a line end outside braces inside an item
        body + "define void g() {\ne: trap\n",      // unclosed function at the end
    };
    for (const std::string& src : damaged) {
        const std::string expected = whole_reader_error(src);
        ASSERT_NE(expected, "") << "the damage must be an error";
        EXPECT_EQ(extend_error(src), expected);
    }
}

std::vector<std::string> g_records;

TEST(TokenStream, AdviceIsLoggedOncePerSource) {
    std::vector<std::string>& records = g_records;
    records.clear();
    log::set_sink([](log::Level, std::string_view, std::string_view message) { g_records.emplace_back(message); });
    log::set_max_level(log::Level::Trace);
    // The syntax error makes the reader parse the source more than once.
    const std::string src = "define void g() {\ne: !assert i1 1\n trap\n}\ndefine void h() {\n";
    Module module;
    TypeRegistry registry;
    EXPECT_FALSE(extend_module_from_string(module, registry, src).ok());
    log::set_max_level(log::Level::Off);
    log::set_sink(nullptr);
    const std::string advice =
        "Function 'g' should be declared as a meta-function (it uses meta-instructions or has wildcard types)";
    EXPECT_EQ(std::count(records.begin(), records.end(), advice), 1);
}

}  // namespace
