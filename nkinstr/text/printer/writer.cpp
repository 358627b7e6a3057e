/*
 * Appends operands, instructions and terminators to one output string, in diagnostic or source
 * style. An instruction goes out as its destination, its mnemonic and then the text chosen by Body
 * for its record; operands pass through operand(), which hands on to the name, constant and type
 * writers. The registry and module in the context decide how far types and function pointers can
 * be spelled out. The length of the whole output, not of one call's share, is measured against
 * source_limit, so the room left for names, quoted text and source types shrinks as text is added.
 */
#include "nkinstr/text/printer/writer.hpp"

#include <fmt/format.h>

#include "nkinstr/support/overloaded.hpp"
#include "nkinstr/text/printer/source_names.hpp"

namespace nkinstr::printing {

namespace {

// The diagnostic words of !prob differ from the words the reader accepts.
constexpr std::string_view kProbDiagnosticWords[] = {"prob", "ev", "var"};

// Binary records with a variant: "iadd.wrap", "idiv.signed", "fcmp.oeq", ...
template <class R>
constexpr bool kHasVariantWord = requires(const R& r) {
    // Asking for lhs as well keeps out one-operand records that carry a variant; those need an
    // overload of their own in Body.
    r.lhs;
}
&&(
    requires(const R& r) { r.variant; } || requires(const R& r) { r.signedness; });

// Signedness wins if a record has both fields. The branch not taken is discarded at compile time,
// so a record needs only one of them.
template <class R>
std::string_view variant_word(const R& r) {
    if constexpr (requires { r.signedness; }) return enum_text(r.signedness);
    else return enum_text(r.variant);
}

}  // namespace

// Without names in the context, one shared default object judges each function by itself, so two
// functions of the same name are written alike.
const SourceNames& Writer::names() const {
    static const SourceNames each_on_its_own;
    return ctx_.names ? *ctx_.names : each_on_its_own;
}

// A stored name may be as long as the container's payload and named by many
// pointers: once the text is past its limit, and so of no use, names are no
// longer copied into it.
void Writer::source_name(const Function& f) {
    if (out_.size() <= ctx_.source_limit) names().append_function(out_, f);
}

void Writer::source_name(const ExternalFunction& e) {
    if (out_.size() <= ctx_.source_limit) names().append_external(out_, e);
}

void Writer::quoted(std::string_view s) {
    // Escaping never shortens text: a byte more than the room left is enough
    // to take the text past its limit.
    const std::size_t room = ctx_.source_limit > out_.size() ? ctx_.source_limit - out_.size() : 0;
    // With a limit of 100 and 90 bytes written, room is 10 and a 50-byte string is cut to 11,
    // which ends past 100. A string of 10 bytes or fewer is passed whole.
    append_debug_string(out_, s.substr(0, room < s.size() ? room + 1 : s.size()));
}

void Writer::number(std::uint64_t v) { fmt::format_to(std::back_inserter(out_), "{}", v); }

void Writer::type(Typeref r) {
    if (ctx_.registry && source()) {
        // The comparison comes first because the sizes are unsigned: past the limit the difference
        // would wrap to a huge room instead of 0.
        const std::size_t room = ctx_.source_limit > out_.size() ? ctx_.source_limit - out_.size() : 0;
        ctx_.registry->append_type(out_, r, room);
    } else if (ctx_.registry) {
        ctx_.registry->append_message_type(out_, r);
    } else if (r.is_wildcard()) {
        // A wildcard carries its index in the reference itself, so it can be named without a
        // registry; any other type can only be shown by UUID.
        append_wildcard_name(out_, r.wildcard_index());
    } else {
        text("<unknown type ");
        r.uuid.append_to(out_);
        text(">");
    }
}

void Writer::name(Name n) {
    text("%");
    number(n.id);
}

void Writer::label(Label l) {
    text("block_");
    number(l.id);
}

// The prefix is written before any lookup, so a failure still reads as a pointer, such as "ptr
// external <invalid@...>". "unresolved" means there is no module to search; "invalid" means the
// module has no such entry, or holds a null function under it.
void Writer::function_pointer(const FunctionPointer& p) {
    text(p.is_external() ? "ptr external " : "ptr ");
    const auto unresolved = [&](std::string_view why) {
        text("<");
        text(why);
        text("@");
        p.uuid.append_to(out_);
        text(">");
    };
    if (!ctx_.module) return unresolved("unresolved");
    if (p.is_external()) {
        auto it = ctx_.module->external_functions.find(p.uuid);
        if (it == ctx_.module->external_functions.end()) return unresolved("invalid");
        if (source()) return source_name(it->second);
        text("%");
        text(it->second.name);
        return;
    }
    auto it = ctx_.module->functions.find(p.uuid);
    if (it == ctx_.module->functions.end() || !it->second) return unresolved("invalid");
    const Function& f = *it->second;
    // Source text must go through source_name, which may substitute a generated identifier and
    // stops copying past the limit. Diagnostics show the stored name unchanged, or the UUID when
    // there is none.
    if (source()) {
        source_name(f);
    } else if (f.name) {
        text("%");
        text(*f.name);
    } else {
        text("@");
        p.uuid.append_to(out_);
    }
}

void Writer::decimal(const Decimal& d) {
    // The search for a point or exponent must begin at this number; earlier text may well contain
    // either character.
    const std::size_t start = out_.size();
    append_text(out_, d);
    if (!source() || out_.find_first_of(".e", start) != std::string::npos) return;
    // A plain integer would read back as an integer literal; the exponent form
    // keeps both the digits and the scale: (250, 0) -> 250e0, (25, -1) -> 25e1.
    out_.resize(start);
    out_ += d.unscaled.str();
    out_.push_back('e');
    // The exponent is the negated scale, so a scale of -1 gives 1 and a scale of 2 gives -2.
    // Widening first lets even the smallest 64-bit scale be negated without overflow, and the sign
    // is written apart because number() takes unsigned values.
    const __int128 exponent = -static_cast<__int128>(d.scale);
    if (exponent < 0) {
        out_.push_back('-');
        number(static_cast<std::uint64_t>(-exponent));
    } else {
        number(static_cast<std::uint64_t>(exponent));
    }
}

void Writer::constant(const AnyConst& c) {
    std::visit(Overloaded{
                   [&](const IConst& v) { append_text(out_, v); },
                   [&](const FConst& v) {
                       text(ftype_text(v.ty));
                       text(" ");
                       decimal(v.value);
                   },
                   [&](const FunctionPointer& v) { function_pointer(v); },
               },
               c);
}

void Writer::operand(const Operand& o) {
    std::visit(Overloaded{
                   [&](const Name& n) { name(n); },
                   [&](const AnyConst& c) { constant(c); },
                   [&](const Undef& u) {
                       // Source form always states the type; a diagnostic without a registry
                       // shortens to the bare word rather than print a UUID.
                       if (ctx_.registry || source()) {
                           type(u.ty);
                           text(" ");
                       }
                       text("undef");
                   },
               },
               o);
}

void Writer::operand_list(const NkInstr& i) {
    bool first = true;
    i.for_each_operand([&](const Operand& o) {
        text(first ? " " : ", ");
        first = false;
        operand(o);
    });
}

void Writer::memory_clauses(std::optional<MemoryOrdering> ordering, std::optional<std::uint32_t> align,
                            bool is_volatile) {
    // In source form the ordering is a variant word of the mnemonic.
    if (ordering && !source()) {
        text(", atomic ");
        text(enum_text(*ordering));
    }
    if (align) {
        text(", align ");
        number(*align);
    }
    // Diagnostics put this word before the operands instead, in the load and store overload of
    // Body.
    if (is_volatile && source()) text(", volatile");
}

// Each index brings its own leading comma, so the operands must already be written. Indices 0 and
// 2 after %1 give "%1, i32 0, i32 2".
void Writer::aggregate_indices(const std::vector<std::uint32_t>& indices) {
    for (auto index : indices) {
        text(", i32 ");
        number(index);
    }
}

void Writer::analysis(const AnalysisStatistic& s) {
    std::visit(Overloaded{
                   [&](const InstructionCount& c) {
                       // The whole stored word is written, including bits outside the named ones;
                       // flags of 5 give ".icnt i32 0x5".
                       fmt::format_to(std::back_inserter(out_), ".icnt i32 0x{:x}", c.flags.bits);
                   },
                   [&](const ExecutionCount&) { text(".excnt"); },
                   [&](const TerminationBehavior& t) {
                       std::visit(Overloaded{
                                      [&](const BlockExit&) { text(".term.blockexit"); },
                                      [&](const FunctionExit&) { text(".term.funcexit"); },
                                      [&](const ReachAny& r) {
                                          text(".term.reach ");
                                          // Labels 1 and 2 give ".term.reach block_1, block_2"; an
                                          // empty list leaves only the word and its space.
                                          for (std::size_t k = 0; k < r.labels.size(); ++k) {
                                              if (k) text(", ");
                                              label(r.labels[k]);
                                          }
                                      },
                                  },
                                  t.scope);
                   },
               },
               s);
}

void Writer::instruction(const NkInstr& i) {
    if (auto dest = i.destination()) {
        name(*dest);
        text(": ");
        // A register can be present without a type, and the placeholder keeps the line's shape in
        // that case.
        if (auto ty = i.destination_type()) type(*ty);
        else text("<missing type>");
        text(" = ");
    }
    // No space follows the mnemonic, so each Body overload must begin with its own separator: a
    // dot before a variant word, a space before an operand.
    text(opname(i.op()));
    instruction_body(i);
}

// Visitor over the record held in i. The whole instruction is kept beside the record because
// operand_list iterates the instruction, not the record.
struct Writer::Body {
    Writer& w;
    const NkInstr& i;

    // Operands only: unary and plain binary ops, select, !assert, !assume,
    // !isdef, !forall.
    template <class Tag>
    void operator()(const Unary<Tag>&) {
        w.operand_list(i);
    }
    template <class Tag>
    void operator()(const Binary<Tag>&) {
        w.operand_list(i);
    }
    template <class Tag>
    void operator()(const MetaCondition<Tag>&) {
        w.operand_list(i);
    }
    void operator()(const Select&) { w.operand_list(i); }
    void operator()(const MetaIsDef&) { w.operand_list(i); }
    void operator()(const MetaForall&) { w.operand_list(i); }

    template <class R>
    requires kHasVariantWord<R>
    void operator()(const R& r) {
        w.text(".");
        w.text(variant_word(r));
        // operand_list adds a space of its own, so a diagnostic reads "iadd.wrap  %1, %2" and
        // source reads "iadd.wrap %1, %2".
        if (!w.source()) w.text(" ");  // diagnostics keep the historical double space
        w.operand_list(i);
    }

    template <class R>
    requires std::is_same_v<R, MLoad> || std::is_same_v<R, MStore>
    void operator()(const R& r) {
        // The ordering has to be written before the operands here, as it joins the mnemonic;
        // memory_clauses leaves it out in source form and writes it as ", atomic ..." in
        // diagnostics.
        if (r.ordering && w.source()) {
            w.text(".");
            w.text(enum_text(*r.ordering));
        }
        if (r.volatile_ && !w.source()) w.text(" volatile");
        w.operand_list(i);
        w.memory_clauses(r.ordering, r.alignement, r.volatile_);
    }

    void operator()(const MAlloca& r) {
        if (!w.source()) {
            w.text(" ");
            w.type(r.ty);
        }
        w.text(" ");
        w.operand(r.count);
        // An allocation passes no ordering and no volatile flag, so at most an align clause
        // follows the count.
        w.memory_clauses(std::nullopt, r.alignement, false);
    }

    void operator()(const MGetElementPtr& r) {
        w.text(" ");
        w.type(r.in_ty);
        // The operand list starts with a space, so the bare comma gives single spacing in source;
        // diagnostics get two spaces.
        w.text(w.source() ? "," : ", ");
        w.operand_list(i);
    }

    void operator()(const Invoke& r) {
        if (r.cconv && !w.source()) {
            w.text(" ");
            w.text(r.cconv->to_string());
        }
        w.operand_list(i);
        // The reader has no place for an invoke's convention; keep it visible.
        if (r.cconv && w.source()) {
            // The semicolon starts a comment that runs to the end of the line, so this must stay
            // the last thing written for the instruction.
            w.text(" ; calling convention ");
            w.text(r.cconv->to_string());
        }
    }

    void operator()(const Phi& r) {
        // Walks the pairs directly because each value needs its block beside it, as in " [%1,
        // block_2], [%3, block_4]". A phi without values adds nothing.
        for (std::size_t k = 0; k < r.values.size(); ++k) {
            w.text(k ? ", [" : " [");
            w.operand(r.values[k].first);
            w.text(", ");
            w.label(r.values[k].second);
            w.text("]");
        }
    }

    template <class R>
    requires std::is_same_v<R, InsertValue> || std::is_same_v<R, ExtractValue>
    void operator()(const R& r) {
        w.operand_list(i);
        w.aggregate_indices(r.indices);
    }

    void operator()(const Cast& r) {
        // Only source form adds the variant word here; a diagnostic goes straight from the
        // mnemonic to the operands.
        if (w.source()) {
            w.text(".");
            w.text(enum_text(r.variant));
        }
        w.operand_list(i);
    }

    void operator()(const MetaProb& r) {
        w.text(".");
        // The enumerator's value indexes the word table, so the table must keep the enum's order
        // and have a word for each variant; value 1 gives ".ev".
        w.text(w.source() ? enum_text(r.operand.variant)
                          : kProbDiagnosticWords[static_cast<std::size_t>(r.operand.variant)]);
        w.operand_list(i);
    }

    void operator()(const MetaAnalysisStat& r) { w.analysis(r.statistic); }
};

void Writer::instruction_body(const NkInstr& i) { std::visit(Body{*this, i}, i.v); }

// Only the jump differs in wording between the styles, though operands still follow the writer's
// style. A return without a value is spelled "ret void".
void Writer::terminator(const NkTerminator& t) {
    std::visit(Overloaded{
                   [&](const Branch& b) {
                       text("branch ");
                       operand(b.cond);
                       text(", ");
                       label(b.target_true);
                       text(", ");
                       label(b.target_false);
                   },
                   [&](const Jump& j) {
                       text(source() ? "jump " : "jump label ");
                       label(j.target);
                   },
                   [&](const Ret& r) {
                       text("ret ");
                       if (r.value) operand(*r.value);
                       else text("void");
                   },
                   [&](const Trap&) { text("trap"); },
               },
               t.v);
}

}  // namespace nkinstr::printing
