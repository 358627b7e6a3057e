#pragma once
// The recursive-descent parser shared by the grammar files (internal).
//
// Error model. Every failed attempt to match a token notes what would have
// been accepted at that position. Only the furthest position matters: noting
// at a later position forgets the items noted before, noting at the same
// position adds to them (each item once, in the order noted, which is the
// order the grammar tries its alternatives). When the parse stops, the syntax
// error is "found X expected ..." at that furthest position.
//
// A labelled rule replaces the items noted at its own start position by its
// label (so a failing operand reads "register, undef operand, or immediate
// operand", not the dozen tokens those rules try); when nested rules start at
// the same position, the outermost label wins.
//
// Errors recorded by validating actions are kept with their token range;
// backtracking over a rule also drops the errors it recorded, so re-reading
// the same tokens by another alternative does not report them twice.
//
// No rule recurses on input-controlled depth: types, the only nesting
// construct, are read with an explicit stack.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nkinstr/text/reader/grammar.hpp"
#include "nkinstr/text/reader/syntax_error.hpp"
#include "nkinstr/text/reader/token_stream.hpp"
#include "nkinstr/text/reader/written_type_cache.hpp"

namespace nkinstr::parser {

class Parser {
public:
    // With `track_expected` off, failed matches are not noted: the parse is
    // faster but a syntax error cannot be described (see parse_tokens).
    Parser(const TokenList& tokens, State& state, bool track_expected);
    // Reads a stream chunk by chunk, noting nothing (see parse_stream).
    Parser(TokenStream& stream, State& state);

    ParseOutcome run();
    // Stream parses only: the items and the advice (not yet delivered), when
    // the whole stream was read without any error and without looking across
    // a chunk boundary.
    std::optional<ParseOutcome> run_stream();

private:
    // ---- cursor and diagnostics (parser_impl.cpp) ----
    struct Checkpoint {
        std::size_t pos;
        std::size_t errors;
        std::size_t window;
    };
    Checkpoint mark() const { return {pos_, errors_.size(), window_}; }
    // Inline, as it runs after every alternative that fails; dropping
    // errors is rare (an alternative that recorded some and then failed).
    void rewind(Checkpoint cp) {
        if (cp.window != window_) [[unlikely]]
            return rewind_past_window();
        pos_ = cp.pos;
        if (errors_.size() != cp.errors) [[unlikely]]
            drop_errors(cp.errors);
    }
    void drop_errors(std::size_t count);
    // A stream parse that backtracks into a window it has left cannot go on:
    // it ends here, seen as a cut (the whole source is then read again).
    void rewind_past_window() {
        cut_seen_ = true;
        pos_ = n_;
    }

    const Token* peek() const { return pos_ < n_ ? &toks_[pos_] : past_window(); }
    bool at(TokenKind k) const { return pos_ < n_ ? toks_[pos_].kind == k : (past_window(), false); }
    bool at_word(Word w) const { return pos_ < n_ ? toks_[pos_].is_word(w) : (past_window(), false); }
    // Looking past the last token: the end of the input, unless a stream has
    // more chunks, in which case the parse saw a cut that is not in the source.
    const Token* past_window() const {
        if (stream_ && !stream_->exhausted()) cut_seen_ = true;
        return nullptr;
    }
    // At the start of an item, a block or an instruction line (where chunks
    // may end): when the window is used up, moves on to the stream's next
    // chunk. Checkpoints taken before can no longer be rewound to.
    void next_window();
    bool input_exhausted() const { return !stream_ || stream_->exhausted(); }

    void note(Expected e) { note_at(pos_, e); }
    void note_at(std::size_t p, Expected e) {
        if (track_expected_) note_tracked(p, e);
    }
    void note_tracked(std::size_t p, Expected e);

    // The matchers run for nearly every token, so what they do when the token
    // is there, or when failures are not noted, is inline.
    // Consumes a fixed token, or notes it (shown quoted) and fails.
    bool eat(TokenKind k, std::string_view display) {
        if (at(k)) {
            ++pos_;
            return true;
        }
        if (track_expected_) note_tracked(pos_, Expected::token(display));
        return false;
    }
    // Consumes a token of class k, or notes "token K" and fails.
    const Token* eat_class(TokenKind k) {
        if (at(k)) return &toks_[pos_++];
        if (track_expected_) note_class(k);
        return nullptr;
    }
    void note_class(TokenKind k);
    // Consumes the plain word `word`, or notes it and fails.
    bool eat_word(Word word) {
        if (at_word(word)) {
            ++pos_;
            return true;
        }
        if (track_expected_) note_tracked(pos_, Expected::token(word_text(word)));
        return false;
    }
    void skip_newline() {
        if (!eat(TokenKind::Newline, "\\n")) return;
    }

    // Labels only name what failures noted, so a parse that notes nothing
    // keeps none.
    class LabelScope {
    public:
        LabelScope(Parser& p, std::string_view label) : p_(p), label_(label) {
            if (!p_.track_expected_) return;
            saved_label_ = p.label_;
            saved_pos_ = p.label_pos_;
            again();
        }
        // The parser has moved on to another start of the same construct (a
        // nested type, say): what fails from here reads under this label too.
        void again() {
            if (p_.track_expected_ && p_.label_pos_ != p_.pos_) {
                p_.label_ = label_;
                p_.label_pos_ = p_.pos_;
            }
        }
        ~LabelScope() {
            if (!p_.track_expected_) return;
            p_.label_ = saved_label_;
            p_.label_pos_ = saved_pos_;
        }
        LabelScope(const LabelScope&) = delete;
        LabelScope& operator=(const LabelScope&) = delete;

    private:
        Parser& p_;
        std::string_view label_;
        std::string_view saved_label_;
        std::size_t saved_pos_ = 0;
    };

    void record(std::size_t first, std::size_t last, std::string message) {
        errors_.push_back(GrammarError{first, last, std::move(message)});
    }
    GrammarError syntax_error() const;
    static std::string_view dotted_name(const Token& t) { return t.dotted(); }

    // ---- spans, for a parse that records them (see State::record_spans) ----
    SourceMap* span_map() const { return stream_ ? nullptr : state_.source_map(); }
    // Tokens [first, last) as bytes of the source.
    SourceSpan token_span(std::size_t first, std::size_t last) const {
        return {list_->span(first).start, list_->span(last - 1).end};
    }
    // The number of a register or label token (one of toks_), its source name
    // kept when spans are recorded.
    std::uint32_t register_number(const Token& name) {
        const std::uint32_t number = state_.get_register(name);
        if (span_map() && number == register_names_.size()) [[unlikely]]
            keep_register_name(name);
        return number;
    }
    void keep_register_name(const Token& name);
    std::uint32_t label_number(const Token& name);
    void keep_names(const Function& f, FunctionSpans& spans);

    // ---- module grammar (module_grammar.cpp) ----
    bool parse_module(std::vector<Item>& items);
    bool parse_item(std::vector<Item>& items);
    bool parse_import(std::vector<Item>& items);
    bool parse_function(std::vector<Item>& items);
    bool parse_attributes(std::optional<Visibility>& visibility, std::optional<CallingConvention>& cconv);
    bool parse_parameters(std::vector<std::pair<Name, Typeref>>& params);
    // A block, built into body_builder_ as it is read (the caller takes it
    // back when the block is not kept); `label` is its label.
    bool parse_block(Label& label, BlockSpans* spans);
    static void keep_block_spans(FunctionSpans& function, Label label, BlockSpans block);
    std::optional<Label> parse_label();
    bool parse_terminator(PackedTerminator& out);
    void finish_function(Function& f);

    // ---- instruction grammar (instruction_grammar.cpp) ----
    // An operand as read. A register is final, and so is a constant: it goes
    // into the body's constant pool as it is read, the pool being in reading
    // order. An undefined value keeps its type until its record is packed,
    // since the body's type table takes types in the order the packed
    // records name them.
    struct ReadOperand {
        PackedOperand packed;  // of kind Undef: not yet entered
        Typeref undef;         // kind Undef: the type
    };
    // The pieces of one instruction line, gathered before the action checks
    // them; its operands and phi pairs are in operands_ and pairs_, its label
    // list in labels_.
    struct InstrPieces {
        std::size_t first = 0;  // token range of the instruction
        std::size_t last = 0;
        const Token* dest_name = nullptr;  // the destination register
        Typeref dest_ty;
        NkInstrOp op = NkInstrOp::IAdd;
        std::string_view variants;  // raw ".a.b" text
        std::optional<Typeref> extra_type;
        bool phi_form = false;
        std::optional<std::uint32_t> align;
        bool is_volatile = false;
        std::size_t first_constant = 0;  // the pool's size when the line began
    };
    // Reads an operand; a constant enters the body's pool at once (so a
    // caller that backtracks over a read operand drops it again).
    std::optional<ReadOperand> parse_operand();
    // Reads an instruction into the body. Nothing is built before the
    // mnemonic is read, and once it is, the line is read to its end: a
    // failure leaves the body as it was.
    bool parse_instruction();
    void parse_operand_part(InstrPieces& pieces);
    void parse_clauses(InstrPieces& pieces);
    bool check_shape(InstrPieces& pieces);
    void record_instr(const InstrPieces& pieces, std::string message);
    bool has_operands(const InstrPieces& pieces, std::size_t least, std::string_view expected);

    // ---- instruction action (instruction_action.cpp) ----
    // Checks the pieces and adds the instruction's packed record to the body.
    void build_instruction(InstrPieces& pieces);
    // The stand-in for a line whose pieces are unusable (the parse fails
    // anyway): a default record, its constants dropped.
    PackedInstr placeholder(const InstrPieces& pieces);
    // The packed operand, its type entered now when undefined.
    PackedOperand pack(const ReadOperand& o) {
        if (o.packed.kind() != PackedOperand::Kind::Undef) return o.packed;
        return PackedOperand::undef(body_builder_.type(o.undef));
    }
    // The operands from `from` on, packed into the builder's operand lists.
    PoolRange<PackedOperand> pack_list(std::size_t from);
    // The record of row I of the instruction table.
    template <std::size_t I>
    PackedInstr build_row(InstrPieces& pieces, Name dest);
    template <class R>
    PackedInstr build_from_fields(InstrPieces& pieces, Name dest);
    template <class E>
    E variant_word(const InstrPieces& pieces, E fallback);
    PackedInstr build_getelementptr(InstrPieces& pieces, Name dest);
    PackedInstr build_invoke(InstrPieces& pieces, Name dest);
    PackedInstr build_insertvalue(InstrPieces& pieces, Name dest);
    PackedInstr build_extractvalue(InstrPieces& pieces, Name dest);
    PoolRange<std::uint32_t> u32_indices(const InstrPieces& pieces, std::size_t from);
    PackedInstr build_prob(InstrPieces& pieces, Name dest);
    PackedInstr build_analysis(InstrPieces& pieces, Name dest);
    // The integer constant an operand is, or null.
    const IConst* int_constant(const ReadOperand& o) const {
        if (o.packed.kind() != PackedOperand::Kind::Imm) return nullptr;
        return std::get_if<IConst>(&body_builder_.constants()[o.packed.constant()]);
    }

    // ---- type and constant grammar (type_grammar.cpp) ----
    std::optional<Typeref> parse_type();
    std::optional<Typeref> read_type();
    std::optional<Typeref> parse_scalar_or_vector();
    std::optional<PrimaryBasicType> parse_basic_type();
    // Reads a constant into the body's constant pool.
    std::optional<PackedOperand> parse_constant();
    std::optional<std::uint16_t> parse_size(std::string_view what);
    Typeref intern_primary(const PrimaryType& t);
    Typeref intern_array(Typeref element, std::uint16_t count);
    Typeref intern_struct(std::span<const Typeref> fields, bool packed);

    // Per-parse caches of interned types: the registry hands out one reference
    // per type, so each distinct type needs to be hashed and locked only once.
    struct ArrayKey {
        Typeref element;
        std::uint16_t count;
        friend bool operator==(const ArrayKey&, const ArrayKey&) = default;
    };
    struct ArrayKeyHash {
        std::size_t operator()(const ArrayKey& k) const noexcept { return TyperefHash{}(k.element) * 31 + k.count; }
    };
    // Integer types by width: the usual widths in an array, any other in a map.
    static constexpr std::uint32_t kArrayWidths = 129;
    std::optional<Typeref> small_itype_cache_[kArrayWidths];
    std::unordered_map<std::uint32_t, Typeref> itype_cache_;
    std::optional<Typeref> ftype_cache_[kFTypeCount];
    std::optional<Typeref> ptr_cache_;
    std::unordered_map<std::uint64_t, Typeref> vector_cache_;
    std::unordered_map<ArrayKey, Typeref, ArrayKeyHash> array_cache_;
    // Structs are looked up by the fields being read (a view of the scratch
    // list), so only a new struct builds a list of its own.
    struct StructKeyView {
        std::span<const Typeref> fields;
        bool packed;
    };
    struct StructKey {
        std::vector<Typeref> fields;
        bool packed;
        StructKeyView view() const { return {fields, packed}; }
    };
    struct StructKeyHash {
        using is_transparent = void;
        std::size_t operator()(StructKeyView k) const noexcept {
            std::size_t h = k.packed;
            for (const Typeref& f : k.fields) h = h * 31 + TyperefHash{}(f);
            return h;
        }
        std::size_t operator()(const StructKey& k) const noexcept { return (*this)(k.view()); }
    };
    struct StructKeyEqual {
        using is_transparent = void;
        static bool same(StructKeyView a, StructKeyView b) {
            return a.packed == b.packed &&
                   std::equal(a.fields.begin(), a.fields.end(), b.fields.begin(), b.fields.end());
        }
        bool operator()(const StructKey& a, const StructKey& b) const { return same(a.view(), b.view()); }
        bool operator()(StructKeyView a, const StructKey& b) const { return same(a, b.view()); }
        bool operator()(const StructKey& a, StructKeyView b) const { return same(a.view(), b); }
    };
    std::unordered_map<StructKey, Typeref, StructKeyHash, StructKeyEqual> struct_cache_;
    // Aggregates read before, by their tokens (fast passes only: see parse_type).
    WrittenTypeCache written_types_;
    // The last aggregate parse_type found or entered there: its tokens
    // [pos, end) of the window numbered `window`.
    struct LastAggregate {
        std::size_t pos = static_cast<std::size_t>(-1);
        std::size_t window = 0;
        std::size_t end = 0;
        Typeref type;
    };
    LastAggregate last_aggregate_;
    // The aggregates open while a type is read (innermost last), and the
    // fields read so far of the open structs, one list after the other;
    // reused from type to type.
    struct OpenAggregate {
        bool is_struct;
        bool packed;
        std::uint16_t count;      // arrays
        std::size_t first_field;  // structs: where their fields start in open_fields_
    };
    std::vector<OpenAggregate> open_aggregates_;
    std::vector<Typeref> open_fields_;

    const TokenList* list_;  // the stream's window, when streaming
    const Token* toks_;
    std::size_t n_;
    TokenStream* stream_ = nullptr;
    mutable bool cut_seen_ = false;
    State& state_;
    std::size_t pos_ = 0;
    std::size_t window_ = 0;  // how many times the stream's window moved on

    // Furthest failure.
    bool track_expected_;
    bool failed_ = false;
    std::size_t furthest_ = 0;
    std::vector<Expected> expected_;
    // Active label.
    std::string_view label_;
    std::size_t label_pos_ = static_cast<std::size_t>(-1);

    std::vector<GrammarError> errors_;
    std::vector<Advice> advice_;
    // The current function's register and label names by number, kept only
    // when spans are recorded.
    std::vector<NamedSpan> register_names_;
    std::vector<NamedSpan> label_names_;
    // The operands, phi pairs and labels of the line being read (reused
    // from line to line).
    std::vector<ReadOperand> operands_;
    std::vector<std::pair<ReadOperand, Label>> pairs_;
    std::vector<Label> labels_;
    std::vector<std::string> clause_errors_;  // recorded once the line's range is known
    // The body of the function being read (its arrays reused from one function to the next).
    BodyBuilder body_builder_;
};

}  // namespace nkinstr::parser
