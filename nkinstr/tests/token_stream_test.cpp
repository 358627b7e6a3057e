// The streaming reader (chunked lexing, lexing ahead on a second thread,
// pieces of a large source read side by side) must read exactly what the
// whole-source reader reads, and fall back to it for every source with an
// error.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "nkinstr/assembly/extend_module.hpp"
#include "nkinstr/support/tuning.hpp"
#include "nkinstr/text/printer/printer.hpp"
#include "nkinstr/text/reader/grammar.hpp"
#include "nkinstr/text/reader/lexer.hpp"
#include "nkinstr/text/reader/source_pieces.hpp"
#include "nkinstr/text/reader/token_stream.hpp"

using namespace nkinstr;
using namespace nkinstr::parser;

namespace {

State make_state(TypeRegistry& registry) {
    return State(
        registry, [](std::string_view, bool) -> std::optional<Uuid> { return Uuid{}; }, [] { return Uuid::new_v4(); });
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

TEST(TokenStream, ChunksConcatenateToTheWholeLexAndEndAtLineEnds) {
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
            EXPECT_LT(chunk.tokens.size(), 50u + 20u) << "a chunk ends at the first line end it can";
        }
        for (const Token& t : chunk.tokens.tokens) kinds.push_back(t.kind);
        starts.insert(starts.end(), chunk.tokens.starts.begin(), chunk.tokens.starts.end());
    }
    EXPECT_GT(count, 10u);
    ASSERT_EQ(kinds.size(), whole.tokens.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) ASSERT_EQ(kinds[i], whole.tokens.tokens[i].kind) << i;
    EXPECT_EQ(starts, whole.tokens.starts);
}

// One function of `blocks` blocks: a source that cannot be cut into pieces,
// and whose chunks end inside the function (after labels, instructions and
// terminators alike).
std::string one_function_source(std::size_t blocks) {
    std::string src = "define i64 big(%a: i64) {\n";
    for (std::size_t b = 0; b < blocks; ++b)
        src += fmt::format("b{}:\n  %x{}: i64 = iadd.wrap %a, i64 {}\n  jump b{}\n", b, b, b, b + 1);
    return src + fmt::format("b{}:\n  ret %a\n}}\n", blocks);
}

// The items of the whole-source parse and of the streamed parse of `src`.
void expect_stream_reads_as_whole(const std::string& src) {
    SCOPED_TRACE(fmt::format("{} bytes", src.size()));
    TypeRegistry registry;
    State whole_state = make_state(registry);
    const LexResult lexed = lex(src);
    ParseOutcome whole = parse_tokens(lexed.tokens, whole_state);
    ASSERT_TRUE(whole.errors.empty());

    State streamed_state = make_state(registry);
    auto streamed = parse_stream(src, streamed_state);
    ASSERT_TRUE(streamed.has_value());
    ASSERT_EQ(streamed->size(), whole.items.size());
    EXPECT_EQ(function_texts(*streamed, registry), function_texts(whole.items, registry));
}

// Inline lexing (a small source, several chunks), lexing ahead on a thread (a
// large source that cannot be cut into pieces) and pieces read side by side
// (a large source of many functions) read the same functions as the
// whole-source parse, without falling back to it.
TEST(TokenStream, StreamedParseReadsWhatTheWholeParseReads) {
    const std::string small = source_of(40), uncut = one_function_source(tuning::kThreadedBytes / 25),
                      pieces = source_of(3000);
    for (const std::string* src : {&small, &uncut, &pieces}) expect_stream_reads_as_whole(*src);
    EXPECT_LT(small.size(), 2 * tuning::kPieceBytes);
    EXPECT_GT(lex(small).tokens.size(), 2 * tuning::kInlineChunkTokens);
    EXPECT_GT(uncut.size(), tuning::kThreadedBytes);
    EXPECT_GT(lex(uncut).tokens.size(), 2 * tuning::kChunkTokens);
    EXPECT_GT(pieces.size(), 2 * tuning::kPieceBytes);
}

TEST(TokenStream, SourcesAreCutBeforeDefinitionLines) {
    struct Case {
        std::string source;
        std::size_t count;
        std::vector<std::string> pieces;
    };
    const std::string a = "define a ; first function\n", b = "define b ; second function\n";
    const std::string c = "define c ; third function\n";
    const std::vector<Case> cases = {
        {a + b, 1, {a + b}},
        {a + b, 2, {a, b}},
        {a + b + c, 3, {a, b, c}},
        // Only a line that starts with the word and a space is a cut.
        {a + " define x\ndefined y\n" + b, 2, {a + " define x\ndefined y\n", b}},
        // Targets past the last definition line give fewer pieces.
        {a + b + "; a long comment after the last definition\n",
         4,
         {a, b + "; a long comment after the last definition\n"}},
        {"no definition at all, however long the text may be\n",
         4,
         {"no definition at all, however long the text may be\n"}},
        {"", 4, {""}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string_view> pieces = split_at_definitions(c.source, c.count);
        EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.pieces) << c.source << " / " << c.count;
    }
}

// A multi-line string literal full of definition lines in the middle of a
// large source: the cuts land inside it, the piece before fails to read, the
// stream gives up and the whole source is read instead (here, to the import
// that a string source refuses, with the whole literal as its path).
TEST(TokenStream, CutsInsideAStringLiteralFallBackToTheWholeReader) {
    std::string filler;
    while (filler.size() < 4 * tuning::kPieceBytes) filler += "\ndefine i64 fake(%a: i64) {\n";
    const std::string src = source_of(200) + "import \"" + filler + "\"\n" + source_of(200);
    ASSERT_GT(split_at_definitions(src, src.size() / tuning::kPieceBytes).size(), 2u);
    TypeRegistry registry;
    State state = make_state(registry);
    EXPECT_FALSE(parse_stream(src, state).has_value());

    Module module;
    Status s = extend_module_from_string(module, registry, src);
    ASSERT_FALSE(s.ok());
    const auto* errs = s.error().get_if<errors::ParserErrors>();
    ASSERT_NE(errs, nullptr);
    ASSERT_EQ(errs->errors.size(), 1u);
    EXPECT_EQ(errs->errors[0].message, "import statements are not supported when parsing from string: " + filler);
    EXPECT_TRUE(module.functions.empty());
}

// Functions in different pieces call one another: every call names the
// function of that name, whichever piece read it.
TEST(TokenStream, CallsBetweenPiecesResolveToTheCalledFunction) {
    constexpr std::size_t kFunctions = 10000;
    std::string src;
    for (std::size_t f = 0; f < kFunctions; ++f)
        src += fmt::format(
            "define i64 f{}(%a: i64) {{\nentry:\n  %r: i64 = invoke ptr f{}, %a\n  %s: i64 = iadd.wrap %r, i64 1\n"
            "  ret %s\n}}\n",
            f, kFunctions - 1 - f);
    ASSERT_GT(src.size(), 2 * tuning::kPieceBytes);
    Module module;
    TypeRegistry registry;
    ASSERT_TRUE(extend_module_from_string(module, registry, src).ok());
    ASSERT_EQ(module.functions.size(), kFunctions);
    std::size_t checked = 0;
    for (const auto& [id, f] : module.functions) {
        const NkInstr call = f->body.unpack(f->body.instructions().front());
        const auto& target = std::get<FunctionPointer>(*as_imm(call.get_if<Invoke>()->function));
        const std::size_t n = std::stoul(f->name->substr(1));
        ASSERT_EQ(*module.functions.at(target.uuid)->name, fmt::format("f{}", kFunctions - 1 - n));
        ++checked;
    }
    EXPECT_EQ(checked, kFunctions);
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
        body + "define void g() {\ne: trap\n} @\n",                               // lexing error at the end
        body.substr(0, body.size() / 2) + " i0 " + body.substr(body.size() / 2),  // recorded lexing error
        body + "define void g() {\ne: %x: i32 = iadd %y, %z\n ret void\n}\n",     // recorded parse error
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

TEST(TokenStream, AdviceIsLoggedOncePerSourceInSourceOrder) {
    std::vector<std::string>& records = g_records;
    log::set_sink([](log::Level, std::string_view, std::string_view message) { g_records.emplace_back(message); });
    log::set_max_level(log::Level::Trace);
    auto advice = [](std::string_view name) {
        return fmt::format(
            "Function '{}' should be declared as a meta-function (it uses meta-instructions or has wildcard types)",
            name);
    };
    auto meta = [](std::string_view name) {
        return fmt::format("define void {}() {{\ne: !assert i1 1\n trap\n}}\n", name);
    };
    // The syntax error makes the reader parse the source more than once.
    const std::string failing = meta("g") + "define void h() {\n";
    // Read in pieces, the later piece done first as often as not.
    const std::string pieces = meta("first") + source_of(3000) + meta("last");
    for (const std::string* src : {&failing, &pieces}) {
        records.clear();
        Module module;
        TypeRegistry registry;
        // Both fail (a meta-instruction outside a meta-function), after the advice.
        EXPECT_FALSE(extend_module_from_string(module, registry, *src).ok());
        std::vector<std::string> advised;
        std::copy_if(records.begin(), records.end(), std::back_inserter(advised),
                     [](const std::string& r) { return r.find("should be declared") != std::string::npos; });
        const std::vector<std::string> expected = src == &failing
                                                      ? std::vector<std::string>{advice("g")}
                                                      : std::vector<std::string>{advice("first"), advice("last")};
        EXPECT_EQ(advised, expected);
    }
    log::set_max_level(log::Level::Off);
    log::set_sink(nullptr);
}

}  // namespace
