// The debug form of an instruction: its variant name wrapping the record with
// every field, e.g. MetaAssert(MetaAssert { condition: Reg(Name(0)) }).

#include <fmt/format.h>

#include "nkinstr/support/overloaded.hpp"
#include "nkinstr/text/printer/printer.hpp"

namespace nkinstr {

namespace {

// Appends to a string owned by the caller, which must outlive the writer. The type of a field
// selects its `value` overload, and containers and variants call `value` again for what they hold.
// `first_` tracks a single record: nested constants write their braces themselves, so they do not
// disturb it.
class DebugWriter {
public:
    explicit DebugWriter(std::string& out) : out_(out) {}

    void value(Name n) { fmt::format_to(std::back_inserter(out_), "Name({})", n.id); }
    void value(Label l) { fmt::format_to(std::back_inserter(out_), "Label({})", l.id); }
    void value(const Typeref& r) { out_ += r.debug_string(); }
    void value(bool b) { out_ += b ? "true" : "false"; }
    void value(std::uint32_t v) { fmt::format_to(std::back_inserter(out_), "{}", v); }
    void value(const CallingConvention& c) { out_ += c.debug_name(); }
    template <class E>
    requires std::is_enum_v<E>
    void value(E e) { out_ += enum_debug_name(e); }

    // Doubled braces in the format string print as one. A 32-bit 1 gives `IConst { ty: IType {
    // num_bits: 32 }, value: 1 }`.
    void value(const IConst& c) {
        fmt::format_to(std::back_inserter(out_), "IConst {{ ty: IType {{ num_bits: {} }}, value: {} }}", c.ty.num_bits,
                       c.value.str());
    }
    void value(const FConst& c) {
        out_ += "FConst { ty: ";
        out_ += ftype_debug_name(c.ty);
        out_ += ", value: ";
        append_text(out_, c.value);
        out_ += " }";
    }
    void value(const FunctionPointer& p) {
        out_ += p.is_external() ? "External(" : "Internal(";
        p.uuid.append_to(out_);
        out_ += ")";
    }
    void value(const AnyConst& c) {
        std::visit(Overloaded{
                       [&](const IConst& v) { wrap("Int", v); },
                       [&](const FConst& v) { wrap("Float", v); },
                       [&](const FunctionPointer& v) { wrap("FuncPtr", v); },
                   },
                   c);
    }
    // Each variant layer adds its own wrapper, so an integer operand reads `Imm(Int(IConst { ..
    // }))` and a register `Reg(Name(0))`.
    void value(const Operand& o) {
        std::visit(Overloaded{
                       [&](const Name& v) { wrap("Reg", v); },
                       [&](const AnyConst& v) { wrap("Imm", v); },
                       [&](const Undef& v) { wrap("Undef", v.ty); },
                   },
                   o);
    }
    void value(const MetaProbArg& a) {
        // Indexed by the enumerator's number, so the order here must follow that of the enum, and
        // a new enumerator needs an entry or the lookup runs past the end.
        constexpr std::string_view kNames[] = {"Probability", "ExpectedValue", "Variance"};
        wrap(kNames[static_cast<std::size_t>(a.variant)], a.operand);
    }
    void value(const AnalysisStatistic& s) {
        std::visit(Overloaded{
                       [&](const InstructionCount& c) {
                           // The flags are printed in hexadecimal with a prefix, so bits of 5 give
                           // `InstructionFlags(0x5)`.
                           fmt::format_to(std::back_inserter(out_), "InstructionCount(InstructionFlags({:#x}))",
                                          c.flags.bits);
                       },
                       [&](const ExecutionCount&) { out_ += "ExecutionCount"; },
                       [&](const TerminationBehavior& t) {
                           out_ += "TerminationBehavior(";
                           // The scope is a variant of its own, visited between the parentheses
                           // written here; only `ReachAny` has contents to print.
                           std::visit(Overloaded{
                                          [&](const BlockExit&) { out_ += "BlockExit"; },
                                          [&](const FunctionExit&) { out_ += "FunctionExit"; },
                                          [&](const ReachAny& r) { wrap("ReachAny", r.labels); },
                                      },
                                      t.scope);
                           out_ += ")";
                       },
                   },
                   s);
    }
    template <class T>
    void value(const std::optional<T>& o) {
        // The wrapper keeps a present value distinct from a bare one: 8 prints as `Some(8)`.
        if (o) wrap("Some", *o);
        else out_ += "None";
    }
    template <class A, class B>
    void value(const std::pair<A, B>& p) {
        out_ += "(";
        value(p.first);
        out_ += ", ";
        value(p.second);
        out_ += ")";
    }
    template <class T>
    void value(const std::vector<T>& items) {
        out_ += "[";
        // The separator goes before each item except the first, so an empty vector gives `[]`.
        for (std::size_t k = 0; k < items.size(); ++k) {
            if (k) out_ += ", ";
            value(items[k]);
        }
        out_ += "]";
    }

    template <class T>
    void wrap(std::string_view name, const T& inner) {
        out_ += name;
        out_ += "(";
        value(inner);
        out_ += ")";
    }

    // Record fields: "{ a: .., b: .. }" (or nothing for a field-less record).
    void open() { first_ = true; }
    template <class T>
    void field(std::string_view name, const T& v) {
        // The first field opens the brace and later ones add a comma, so `open` must be called
        // before the fields of each record.
        out_ += first_ ? " { " : ", ";
        first_ = false;
        out_ += name;
        out_ += ": ";
        value(v);
    }
    void close() {
        // If `first_` is still set, no field was written and no brace was opened, so there is none
        // to close.
        if (!first_) out_ += " }";
    }

private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace

// The name is written twice, once for the variant and once for the record inside it.
// `MetaAssume{reg(0)}` becomes `MetaAssume(MetaAssume { condition: Reg(Name(0)) })`, the text that
// verification quotes for a meta instruction in a regular function.
std::string instruction_debug_text(const NkInstr& i) {
    std::string out;
    const std::string_view name = op_debug_name(i.op());
    out += name;
    out += "(";
    out += name;
    DebugWriter w(out);
    std::visit(
        [&](const auto& r) {
            w.open();
            // Fields appear in the order `for_each_field` visits them, under the names it
            // supplies; the inner `name` hides the instruction's name.
            for_each_field(r, [&](std::string_view name, const auto& field) { w.field(name, field); });
            w.close();
        },
        i.v);
    out += ")";
    return out;
}

}  // namespace nkinstr
