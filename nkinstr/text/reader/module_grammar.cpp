// Modules, imports, functions, blocks, labels and terminators.
//
//   module    := ([\n] item [\n])* [\n] end
//   item      := 'import' StringLiteral | function
//   function  := 'define' (type | 'void') (Visibility | CallingConvention)*
//                (Identifier | MetaIdentifier) '(' [param (',' param)*] ')'
//                '{' [\n] block* '}'
//   param     := Register ':' type
//   block     := label ':' [\n] [instruction (\n instruction)*] [\n] terminator [\n]
//   terminator := 'branch' operand ',' label ',' label | 'trap' | 'jump' label
//               | 'ret' (operand | 'void')

#include <fmt/format.h>

#include "nkinstr/ir/error.hpp"
#include "nkinstr/support/log.hpp"
#include "nkinstr/text/reader/parser_impl.hpp"

namespace nkinstr::parser {

bool Parser::parse_module(std::vector<Item>& items) {
    while (true) {
        next_window();
        const Checkpoint cp = mark();
        skip_newline();
        if (!parse_item(items)) {
            rewind(cp);
            break;
        }
        skip_newline();
    }
    // A source of only blank lines is a single line-end token: accept it.
    skip_newline();
    if (pos_ == n_ && input_exhausted()) return true;
    note(Expected::label(kEndOfInput));
    return false;
}

bool Parser::parse_item(std::vector<Item>& items) {
    const Checkpoint cp = mark();
    if (parse_import(items)) return true;
    rewind(cp);
    return parse_function(items);
}

bool Parser::parse_import(std::vector<Item>& items) {
    LabelScope label(*this, "import statement");
    if (!eat_class(TokenKind::Import)) return false;
    const Token* path = eat_class(TokenKind::StringLiteral);
    if (!path) return false;
    items.emplace_back(ImportItem{std::string(list_->string(*path))});
    return true;
}

bool Parser::parse_attributes(std::optional<Visibility>& visibility, std::optional<CallingConvention>& cconv) {
    const std::size_t first = pos_;
    std::size_t duplicate_visibility = 0, duplicate_cconv = 0;
    while (const Token* t = peek()) {
        if (t->kind == TokenKind::Visibility) {
            duplicate_visibility += visibility.has_value();
            visibility = t->visibility();
        } else if (t->kind == TokenKind::CallingConvention) {
            duplicate_cconv += cconv.has_value();
            cconv = t->calling_convention();
        } else {
            break;
        }
        ++pos_;
    }
    eat_class(TokenKind::Visibility);  // notes what else could have followed
    eat_class(TokenKind::CallingConvention);
    for (std::size_t i = 0; i < duplicate_visibility; ++i) record(first, pos_, "duplicate visibility metadata");
    for (std::size_t i = 0; i < duplicate_cconv; ++i) record(first, pos_, "duplicate calling convention metadata");
    return true;
}

bool Parser::parse_parameters(std::vector<std::pair<Name, Typeref>>& params) {
    if (!eat(TokenKind::LParen, "(")) return false;
    while (true) {
        const Checkpoint cp = mark();
        if (!params.empty() && !eat(TokenKind::Comma, ",")) break;
        const Token* reg = peek();
        if (!reg || reg->kind != TokenKind::Register) {
            note(Expected::label("register"));
            rewind(cp);
            break;
        }
        ++pos_;
        const Name name{register_number(*reg)};
        if (!eat(TokenKind::Colon, ":")) return false;
        const auto ty = parse_type();
        if (!ty) return false;
        params.emplace_back(name, *ty);
    }
    return eat(TokenKind::RParen, ")");
}

namespace {
// The labels of a function's blocks defined so far. Labels are numbered in
// the order they are first mentioned, not defined, so blocks arrive in any
// label order: the builder keeps them in reading order and puts them in
// label order once, at the end (inserting each in place would be quadratic
// in the worst order).
class DefinedLabels {
public:
    // False when `label` is already defined.
    bool define(Label label) {
        const std::uint32_t id = label.id;  // dense: the labels read so far
        if (id >= defined_.size()) defined_.resize(std::size_t{id} + 1);
        if (defined_[id]) return false;
        defined_[id] = true;
        return true;
    }

private:
    std::vector<bool> defined_;
};
}  // namespace

bool Parser::parse_function(std::vector<Item>& items) {
    LabelScope label(*this, "function definition");
    if (!eat_word(Word::Define)) return false;
    Function f;
    if (auto ty = parse_type()) f.return_type = *ty;
    else if (!eat(TokenKind::Void, "void")) return false;

    parse_attributes(f.visibility, f.cconv);

    const Token* name = peek();
    if (name && (name->kind == TokenKind::Identifier || name->kind == TokenKind::MetaIdentifier)) {
        ++pos_;
    } else {
        eat_class(TokenKind::Identifier);
        eat_class(TokenKind::MetaIdentifier);
        return false;
    }
    f.name = std::string(dotted_name(*name));
    f.meta_function = name->kind == TokenKind::MetaIdentifier;
    std::optional<FunctionSpans> spans;
    register_names_.clear();
    label_names_.clear();
    if (span_map()) spans.emplace(FunctionSpans{Uuid{}, *f.name, token_span(pos_ - 1, pos_), {}, {}, {}, {}});

    if (!parse_parameters(f.params)) return false;
    if (!eat(TokenKind::LBrace, "{")) return false;
    skip_newline();
    // Each block is built into the body as it is read, and taken back out
    // when it is not kept.
    body_builder_.reset();
    DefinedLabels defined;
    while (true) {
        next_window();
        const Checkpoint cp = mark();
        const BodyBuilder::Mark built = body_builder_.mark();
        Label l;
        BlockSpans block_spans;
        if (!parse_block(l, spans ? &block_spans : nullptr)) {
            rewind(cp);
            body_builder_.rewind(built);
            break;
        }
        // A second block with a label already defined here would silently
        // drop the first one's code: refuse it at its label.
        if (!defined.define(l)) {
            body_builder_.rewind(built);
            record(cp.pos, cp.pos + 1, Error(errors::DuplicateLabel{l}).message());
        } else if (spans) {
            keep_block_spans(*spans, l, std::move(block_spans));
        }
    }
    f.body = body_builder_.take();
    if (!eat(TokenKind::RBrace, "}")) return false;
    if (spans) keep_names(f, *spans);
    finish_function(f);
    if (spans) {
        spans->uuid = f.uuid;
        span_map()->add_function(std::move(*spans));
    }
    items.emplace_back(std::move(f));
    return true;
}

void Parser::keep_register_name(const Token& name) {
    const auto at = static_cast<std::size_t>(&name - toks_);
    register_names_.push_back({fmt::format("%{}", name.text), token_span(at, at + 1)});
}

std::uint32_t Parser::label_number(const Token& name) {
    const std::uint32_t number = state_.get_label(name);
    if (span_map() && number == label_names_.size()) {
        const auto at = static_cast<std::size_t>(&name - toks_);
        label_names_.push_back({std::string(name.dotted()), token_span(at, at + 1)});
    }
    return number;
}

void Parser::keep_names(const Function& f, FunctionSpans& spans) {
    // The order in which reading renumbers the registers: parameters, then
    // destinations in block order.
    auto renumbered = [&](Name read) {
        spans.registers.push_back(read.id < register_names_.size() ? register_names_[read.id] : NamedSpan{});
    };
    for (const auto& param : f.params) renumbered(param.first);
    for (const PackedInstr& instr : f.body.instructions())
        if (const Name* d = instr.destination_ptr()) renumbered(*d);
    spans.read_registers = std::move(register_names_);
    spans.labels = std::move(label_names_);
    register_names_.clear();
    label_names_.clear();
}

void Parser::keep_block_spans(FunctionSpans& function, Label label, BlockSpans block) {
    if (function.blocks.size() <= label.id) function.blocks.resize(label.id + 1);
    function.blocks[label.id] = std::move(block);
}

void Parser::finish_function(Function& f) {
    f.uuid = state_.next_function_id();
    // Advice only: computed when someone listens, delivered by whoever runs
    // the pass that counts (a source may be parsed more than once).
    if (log::enabled(log::Level::Error)) {
        const bool should_be_meta = f.should_be_meta_function();
        if (should_be_meta && !f.meta_function) {
            advice_.push_back(
                {log::Level::Error, fmt::format("Function '{}' should be declared as a meta-function (it uses "
                                                "meta-instructions or has wildcard types)",
                                                *f.name)});
        } else if (!should_be_meta && f.meta_function && log::enabled(log::Level::Warn)) {
            advice_.push_back(
                {log::Level::Warn, fmt::format("Function '{}' is declared as a meta-function but does not use any "
                                               "meta-instructions or wildcard types",
                                               *f.name)});
        }
    }
    state_.clear();
}

bool Parser::parse_block(Label& block_label, BlockSpans* spans) {
    const std::size_t label_pos = pos_;
    const auto label = parse_label();
    if (!label || !eat(TokenKind::Colon, ":")) return false;
    block_label = *label;
    if (spans) {
        spans->label = token_span(label_pos, label_pos + 1);
        spans->instructions.clear();
    }
    skip_newline();
    body_builder_.begin_block(block_label);
    // Each line is an instruction and its line end; the terminator may also
    // follow an instruction on its line.
    while (true) {
        next_window();
        const Checkpoint cp = mark();
        if (!parse_instruction()) {  // which then built nothing
            rewind(cp);
            break;
        }
        if (spans) spans->instructions.push_back(token_span(cp.pos, pos_));
        if (!eat(TokenKind::Newline, "\\n")) break;
    }
    skip_newline();
    const std::size_t terminator_pos = pos_;
    PackedTerminator terminator;
    if (!parse_terminator(terminator)) return false;
    body_builder_.end_block_packed(terminator);
    if (spans) spans->terminator = token_span(terminator_pos, pos_);
    skip_newline();
    return true;
}

std::optional<Label> Parser::parse_label() {
    if (at(TokenKind::Identifier)) return Label{label_number(toks_[pos_++])};
    LabelScope label(*this, "label");
    note(Expected::label("label"));
    return std::nullopt;
}

bool Parser::parse_terminator(PackedTerminator& out) {
    const Token* t = peek();
    if (!t || t->kind != TokenKind::TerminatorOp) {
        for (std::string_view op : {"Branch", "Trap", "Jump", "Ret"}) note(Expected::token(op));
        return false;
    }
    ++pos_;
    switch (t->terminator_op()) {
        case NkTerminatorOp::Branch: {
            auto cond = parse_operand();
            if (!cond || !eat(TokenKind::Comma, ",")) return false;
            const auto if_true = parse_label();
            if (!if_true || !eat(TokenKind::Comma, ",")) return false;
            const auto if_false = parse_label();
            if (!if_false) return false;
            out = BranchOf<Packed>{pack(*cond), *if_true, *if_false};
            return true;
        }
        case NkTerminatorOp::Trap: out = Trap{}; return true;
        case NkTerminatorOp::Jump: {
            const auto target = parse_label();
            if (!target) return false;
            out = Jump{*target};
            return true;
        }
        case NkTerminatorOp::Ret: {
            if (auto value = parse_operand()) {
                out = RetOf<Packed>{pack(*value)};
                return true;
            }
            if (!eat(TokenKind::Void, "void")) return false;
            out = RetOf<Packed>{std::nullopt};
            return true;
        }
    }
    return false;
}

}  // namespace nkinstr::parser
