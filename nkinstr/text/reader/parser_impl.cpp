#include "nkinstr/text/reader/parser_impl.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "nkinstr/ir/type_remapping.hpp"
#include "nkinstr/support/parallel.hpp"
#include "nkinstr/text/reader/source_pieces.hpp"

namespace nkinstr::parser {

void deliver(const std::vector<Advice>& advice) {
    for (const Advice& a : advice) log::write(a.level, "nkinstr::modules::parser", a.message);
}

Parser::Parser(const TokenList& tokens, State& state, bool track_expected)
    : list_(&tokens), toks_(tokens.tokens.data()), n_(tokens.size()), state_(state), track_expected_(track_expected) {
    expected_.reserve(16);
    operands_.reserve(16);
}

Parser::Parser(TokenStream& stream, State& state)
    : list_(&stream.window()), toks_(nullptr), n_(0), stream_(&stream), state_(state), track_expected_(false) {
    operands_.reserve(16);
}

void Parser::next_window() {
    if (!stream_ || pos_ < n_) return;
    stream_->next_chunk();
    list_ = &stream_->window();
    toks_ = list_->tokens.data();
    n_ = list_->size();
    pos_ = 0;
    ++window_;
}

void Parser::note_tracked(std::size_t p, Expected e) {
    if (failed_ && p < furthest_) return;
    if (p == label_pos_) e = Expected::label(label_);
    if (!failed_ || p > furthest_) {
        failed_ = true;
        furthest_ = p;
        expected_.clear();
    }
    if (std::find(expected_.begin(), expected_.end(), e) == expected_.end()) expected_.push_back(e);
}

void Parser::drop_errors(std::size_t count) { errors_.resize(count); }

void Parser::note_class(TokenKind k) {
    // "token " + the member's name; the texts are static.
    static const auto labels = [] {
        std::vector<std::string> v;
        v.reserve(kTokenKindCount);
        for (int i = 0; i < kTokenKindCount; ++i)
            v.push_back("token " + std::string(token_kind_name(static_cast<TokenKind>(i))));
        return v;
    }();
    note(Expected::label(labels[static_cast<int>(k)]));
}

GrammarError Parser::syntax_error() const {
    const std::size_t p = failed_ ? furthest_ : pos_;
    std::optional<std::string> found;
    if (p < n_) found = token_display(toks_[p], *list_);
    std::vector<Expected> expected = expected_;
    if (!failed_) expected.push_back(Expected::label(kEndOfInput));
    return GrammarError{p, p + 1, found_expected_message(found, expected)};
}

ParseOutcome Parser::run() {
    ParseOutcome out;
    const bool ok = parse_module(out.items);
    out.errors = std::move(errors_);
    out.advice = std::move(advice_);
    if (!ok) {
        out.syntax_failure = true;
        out.errors.push_back(syntax_error());
    }
    return out;
}

std::optional<ParseOutcome> Parser::run_stream() {
    ParseOutcome out;
    const bool ok = parse_module(out.items);
    if (!ok || !errors_.empty() || cut_seen_ || stream_->failed()) return std::nullopt;
    out.advice = std::move(advice_);
    return out;
}

// Noting what each failed match expected costs a good part of the parse, and
// only a failing parse needs it. So the first pass notes nothing; when it
// fails, the same tokens are parsed again from a clean numbering with noting
// on, which reaches the same failure (the grammar is deterministic) and can
// describe it. Interning and resolving are idempotent, so the repeat is
// harmless.
ParseOutcome parse_tokens(const TokenList& tokens, State& state) {
    ParseOutcome fast = Parser(tokens, state, false).run();
    if (fast.errors.empty() || !fast.syntax_failure) {
        deliver(fast.advice);
        return fast;
    }
    state.clear();
    ParseOutcome described = Parser(tokens, state, true).run();
    deliver(described.advice);
    return described;
}

namespace {

std::optional<ParseOutcome> read_stream(std::string_view source, State& state, TokenStream::Lexing lexing) {
    TokenStream stream(source, lexing);
    return Parser(stream, state).run_stream();
}

// Each piece is read by whichever thread takes it, with its own numbering;
// the caller's resolver and identifier source serve one piece at a time.
//
// The first piece interns its types straight into the caller's registry: it
// is the start of the source, so it meets them first in a one-pass read too.
// Every later piece has a registry of its own, whose types then go into the
// caller's on this thread, piece after piece, each in the order its piece met
// them: the order (and so the clock sequences of the references) of reading
// the source in one pass. Those pieces' functions are rewritten to the
// references issued there, and the items and advice are joined in source
// order.
std::optional<ParseOutcome> read_pieces(const std::vector<std::string_view>& pieces, State& state) {
    struct Piece {
        TypeRegistry types;
        std::optional<ParseOutcome> read;
        std::optional<TypeRemapping> remapping;
    };
    std::mutex shared;
    std::vector<Piece> read(pieces.size());
    for_each_index(pieces.size(), true, [&](std::size_t i) {
        State own(
            i == 0 ? state.registry() : read[i].types,
            [&](std::string_view name, bool external) {
                std::lock_guard lock(shared);
                return state.resolve_function(name, external);
            },
            [&] {
                std::lock_guard lock(shared);
                return state.next_function_id();
            });
        try {
            read[i].read = read_stream(pieces[i], own, TokenStream::Lexing::Inline);
        } catch (const std::exception&) {
            // Left unread: the caller reads the whole source again on its own thread.
        }
    });
    for (const Piece& piece : read)
        if (!piece.read) return std::nullopt;

    // A function's types are its table: rewriting them is a few entries each.
    for (std::size_t i = 1; i < read.size(); ++i) {
        Piece& piece = read[i];
        const TypeRemapping& remapping = piece.remapping.emplace(state.registry().absorb(piece.types));
        for (Item& item : piece.read->items)
            if (auto* f = std::get_if<Function>(&item)) remapping.apply(*f);
    }

    ParseOutcome joined;
    for (Piece& piece : read) {
        std::move(piece.read->items.begin(), piece.read->items.end(), std::back_inserter(joined.items));
        std::move(piece.read->advice.begin(), piece.read->advice.end(), std::back_inserter(joined.advice));
    }
    return joined;
}

// Pieces are handed out to the threads one at a time, so a thread that
// starts late (a sleeping core can take milliseconds to wake) still takes a
// share of what is left.
std::size_t piece_count(std::size_t source_bytes) {
    return std::clamp<std::size_t>(source_bytes / tuning::kPieceBytes, 1,
                                   tuning::kPiecesPerThread * parallel_threads());
}

}  // namespace

// A large source is cut at function definitions and the pieces are read side
// by side, each lexed on its reader's thread; a smaller one is read in one
// stream (lexed ahead on a second thread once it is large enough).
std::optional<std::vector<Item>> parse_stream(std::string_view source, State& state) {
    std::optional<ParseOutcome> read;
    if (!helpers_enabled()) {
        read = read_stream(source, state, TokenStream::Lexing::Inline);
    } else if (auto pieces = split_at_definitions(source, piece_count(source.size())); pieces.size() > 1) {
        read = read_pieces(pieces, state);
    } else {
        read = read_stream(source, state, TokenStream::Lexing::AheadWhenLarge);
    }
    if (!read) {
        state.clear();
        return std::nullopt;
    }
    deliver(read->advice);
    return std::move(read->items);
}

}  // namespace nkinstr::parser
