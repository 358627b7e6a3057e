// _nk_inspect_module: the records of a compiled module container as plain
// Python tuples, which nkpi.inspect turns into frozen views.
//
// The container is untrusted: it is read under the load's memory budget, and
// everything the view holds (texts, and a fixed charge per record) is counted
// against the same output limit as its disassembly, so a container whose
// types stand for exponential text is refused instead of filling memory.
// Instruction records are walked through their one field list, so a field
// added to a record reaches the view without code here. Field values are
// plain (numbers, texts, tuples) except operands, tagged by their kind
// ("register", "int", "float", "function", "undef"), and type references,
// tagged "type".

#include "nkpi_sys/inspect.hpp"

#include <initializer_list>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "nkcore/nkcore.hpp"
#include "nkinstr/ir/instructions/fields.hpp"
#include "nkinstr/ir/module.hpp"
#include "nkinstr/text/printer/printer.hpp"
#include "nkinstr/text/printer/source_names.hpp"
#include "nkinstr/text/printer/source_pieces.hpp"
#include "nkpi_sys/errors.hpp"

namespace nkpi_sys {

namespace {

using nkinstr::Typeref;

// What one record of the view (a tuple, a number) is charged beyond its texts.
constexpr std::size_t kRecordBytes = 16;

// A tuple of the given new references; null (and every item released) when
// one of them is null or the tuple cannot be made.
PyObject* pack(std::initializer_list<PyObject*> items) {
    bool complete = true;
    for (PyObject* item : items) complete = complete && item != nullptr;
    PyObject* tuple = complete ? PyTuple_New(static_cast<Py_ssize_t>(items.size())) : nullptr;
    Py_ssize_t k = 0;
    for (PyObject* item : items) {
        if (tuple) PyTuple_SET_ITEM(tuple, k++, item);  // steals the item
        else Py_XDECREF(item);
    }
    return tuple;
}

PyObject* none() { Py_RETURN_NONE; }
PyObject* boolean(bool value) { return PyBool_FromLong(value); }
PyObject* number(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }

class ViewBuilder {
public:
    explicit ViewBuilder(const nkcore::ContainerContents& contents)
        : storage_(contents), names_(contents.module), left_(contents.output_limit) {}

    // The module as a tuple, or null: a Python error is pending, or the view
    // would pass the limit (`over_limit`).
    PyObject* module() {
        PyObject* source_names = sequence(storage_.source_names, [&](const std::string& s) { return text(s); });
        PyObject* functions =
            map_values(storage_.module.functions, [&](const auto& f) { return f ? function(*f) : none(); });
        PyObject* externals =
            map_values(storage_.module.external_functions, [&](const auto& e) { return external(e); });
        PyObject* types = source_names && functions && externals ? type_table() : nullptr;
        return pack({source_names, functions, externals, types});
    }

    bool over_limit() const { return over_limit_; }

private:
    // ---- accounting and leaves ----

    // False once the view would pass the limit, or a Python error is
    // pending: from then on nothing more is built.
    bool charge(std::size_t bytes) {
        if (stopped_ || PyErr_Occurred()) {
            stopped_ = true;
            return false;
        }
        if (bytes > left_) {
            over_limit_ = stopped_ = true;
            return false;
        }
        left_ -= bytes;
        return true;
    }

    PyObject* text(std::string_view s) { return charge(s.size() + kRecordBytes) ? new_str(s) : nullptr; }

    PyObject* uuid(const nkinstr::Uuid& u) { return text(u.to_string()); }

    // A type is named by its reference; its text is given once, in the type table.
    PyObject* type(Typeref r) {
        referenced_types_.insert(r);
        return uuid(r.uuid);
    }

    PyObject* big_integer(const nkinstr::BigInt& value) {
        if (value.is_small()) return PyLong_FromLongLong(value.small());
        const std::vector<std::uint8_t> magnitude = value.magnitude_bytes();
        if (!charge(magnitude.size())) return nullptr;
        // int.from_bytes: no decimal text, so no digit limit of the interpreter applies.
        PyRef bytes = PyRef::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(magnitude.data()),
                                                             static_cast<Py_ssize_t>(magnitude.size())));
        if (!bytes) return nullptr;
        PyRef positive = PyRef::steal(
            PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyLong_Type), "from_bytes", "Os", bytes.get(), "little"));
        if (!positive || value.sign() >= 0) return positive.release();
        return PyNumber_Negative(positive.get());
    }

    template <class Items, class Convert>
    PyObject* sequence(const Items& items, Convert&& convert) {
        if (!charge(kRecordBytes)) return nullptr;
        PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
        if (!tuple) return nullptr;
        Py_ssize_t k = 0;
        for (const auto& item : items) {
            PyObject* converted = convert(item);
            if (!converted) return nullptr;
            PyTuple_SET_ITEM(tuple.get(), k++, converted);
        }
        return tuple.release();
    }

    template <class Map, class Convert>
    PyObject* map_values(const Map& map, Convert&& convert) {
        return sequence(map, [&](const auto& entry) { return convert(entry.second); });
    }

    // ---- operands ----

    PyObject* constant(const nkinstr::AnyConst& c) {
        if (const auto* i = std::get_if<nkinstr::IConst>(&c))
            return pack({text("int"), text(fmt::format("i{}", i->ty.num_bits)), big_integer(i->value)});
        if (const auto* f = std::get_if<nkinstr::FConst>(&c))
            return pack({text("float"), text(nkinstr::ftype_text(f->ty)),
                         pack({big_integer(f->value.unscaled), PyLong_FromLongLong(f->value.scale)})});
        const auto& p = std::get<nkinstr::FunctionPointer>(c);
        return pack({text("function"), uuid(p.uuid), boolean(p.is_external())});
    }

    PyObject* operand(const nkinstr::Operand& o) {
        if (!charge(kRecordBytes)) return nullptr;
        if (const auto* reg = nkinstr::as_reg(o)) return pack({text("register"), number(reg->id)});
        if (const auto* imm = nkinstr::as_imm(o)) return constant(*imm);
        return pack({text("undef"), type(nkinstr::as_undef(o)->ty)});
    }

    // ---- instruction fields, by the type of the field ----

    PyObject* value(nkinstr::Name n) { return number(n.id); }
    PyObject* value(nkinstr::Label l) { return number(l.id); }
    // Tagged, so that a reader of the field values tells it from a text.
    PyObject* value(Typeref r) { return pack({text("type"), type(r)}); }
    PyObject* value(const nkinstr::Operand& o) { return operand(o); }
    PyObject* value(std::uint32_t n) { return number(n); }
    PyObject* value(bool b) { return boolean(b); }
    PyObject* value(const nkinstr::CallingConvention& c) { return text(c.to_string()); }
    template <class E>
    requires std::is_enum_v<E> PyObject* value(E e) { return text(nkinstr::enum_text(e)); }
    PyObject* value(const nkinstr::MetaProbArg& arg) {
        return pack({text(nkinstr::enum_text(arg.variant)), operand(arg.operand)});
    }
    PyObject* value(const nkinstr::AnalysisStatistic& s) {
        const auto op = static_cast<nkinstr::AnalysisStatisticOp>(s.index());
        if (const auto* count = std::get_if<nkinstr::InstructionCount>(&s))
            return pack({text(nkinstr::enum_text(op)), number(count->flags.bits)});
        if (const auto* term = std::get_if<nkinstr::TerminationBehavior>(&s)) {
            static constexpr std::string_view kScopes[] = {"blockexit", "funcexit", "reach"};
            const auto* reach = std::get_if<nkinstr::ReachAny>(&term->scope);
            PyObject* labels = reach ? value(reach->labels) : PyTuple_New(0);
            return pack({text(nkinstr::enum_text(op)), text(kScopes[term->scope.index()]), labels});
        }
        return pack({text(nkinstr::enum_text(op))});
    }
    template <class T>
    PyObject* value(const std::optional<T>& o) {
        return o ? value(*o) : none();
    }
    template <class T>
    PyObject* value(const std::vector<T>& items) {
        return sequence(items, [&](const T& item) { return value(item); });
    }
    template <class A, class B>
    PyObject* value(const std::pair<A, B>& p) {
        return pack({value(p.first), value(p.second)});
    }

    // The word that qualifies an instruction: its variant or signedness, the
    // kind of a !prob operand, the statistic of !analysis.
    template <class T>
    static std::optional<std::string_view> variant_word(const T& field) {
        using nkinstr::enum_text;
        if constexpr (std::is_same_v<T, nkinstr::MetaProbArg>) return enum_text(field.variant);
        else if constexpr (std::is_same_v<T, nkinstr::AnalysisStatistic>)
            return enum_text(static_cast<nkinstr::AnalysisStatisticOp>(field.index()));
        else if constexpr (std::is_enum_v<T> && !std::is_same_v<T, nkinstr::MemoryOrdering>) return enum_text(field);
        else return std::nullopt;
    }

    // ---- instructions, blocks, functions ----

    nkinstr::PrintContext print_context() const { return {&storage_.registry, &storage_.module, left_, &names_}; }

    template <class Append, class Item>
    PyObject* printed(Append append, const Item& item) {
        std::string out;
        append(out, item, print_context());
        return text(out);
    }

    PyObject* instruction(const nkinstr::NkInstr& i) {
        std::optional<std::string_view> variant;
        PyRef fields = PyRef::steal(charge(kRecordBytes) ? PyList_New(0) : nullptr);
        std::visit(
            [&](const auto& record) {
                nkinstr::for_each_field(record, [&](std::string_view name, const auto& field) {
                    if (!variant) variant = variant_word(field);
                    if (!fields) return;
                    PyRef item = PyRef::steal(pack({text(name), value(field)}));
                    if (!item || PyList_Append(fields.get(), item.get()) < 0) fields = PyRef();
                });
            },
            i.v);
        std::vector<const nkinstr::Operand*> operands;
        operands.reserve(i.operand_count());
        i.for_each_operand([&](const nkinstr::Operand& o) { operands.push_back(&o); });
        const auto dest = i.destination();
        const auto ty = i.destination_type();
        return pack({text(nkinstr::opname(i.op())), dest ? number(dest->id) : none(), ty ? type(*ty) : none(),
                     sequence(operands, [&](const nkinstr::Operand* o) { return operand(*o); }),
                     variant ? text(*variant) : none(), fields ? PyList_AsTuple(fields.get()) : nullptr,
                     printed(nkinstr::append_source_instruction, i)});
    }

    PyObject* terminator(const nkinstr::NkTerminator& t) {
        std::vector<const nkinstr::Operand*> operands;
        t.for_each_operand([&](const nkinstr::Operand& o) { operands.push_back(&o); });
        std::vector<nkinstr::Label> successors;
        t.for_each_successor([&](nkinstr::Label l) { successors.push_back(l); });
        return pack({text(nkinstr::terminator_text(t.op())),
                     sequence(operands, [&](const nkinstr::Operand* o) { return operand(*o); }), value(successors),
                     printed(nkinstr::append_source_terminator, t)});
    }

    PyObject* block(nkinstr::Label label, const nkinstr::BasicBlock& b) {
        return pack({number(label.id), sequence(b.instructions, [&](const auto& i) { return instruction(i); }),
                     terminator(b.terminator)});
    }

    // The comment lines above the header, the header, and the identifier the
    // header writes the function under.
    PyObject* heading(const nkinstr::Function& f) {
        std::string out;
        nkinstr::append_source_heading(out, f, print_context());
        std::vector<std::string_view> comments;
        std::string_view rest(out);
        for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1))
            comments.push_back(rest.substr(0, end));
        return pack({sequence(comments, [&](std::string_view line) { return text(line); }), text(rest),
                     printed(nkinstr::append_source_name, f)});
    }

    PyObject* function(const nkinstr::Function& f) {
        PyObject* params = sequence(f.params, [&](const auto& p) {
            return pack({number(p.first.id), type(p.second)});
        });
        PyObject* visibility = f.visibility ? text(nkinstr::visibility_text(*f.visibility)) : none();
        PyObject* wildcards = value(std::vector<std::uint32_t>(f.wildcard_types.begin(), f.wildcard_types.end()));
        PyObject* blocks =
            sequence(f.body.blocks(), [&](const nkinstr::PackedBlock& b) { return block(b.label, f.body.unpack(b)); });
        return pack({uuid(f.uuid), f.name ? text(*f.name) : none(), params, value(f.return_type), visibility,
                     value(f.cconv), wildcards, boolean(f.meta_function), f.link_uuid ? uuid(*f.link_uuid) : none(),
                     heading(f), blocks});
    }

    PyObject* external(const nkinstr::ExternalFunction& e) {
        return pack({uuid(e.uuid), text(e.name), value(e.cconv), value(e.param_types), value(e.return_type)});
    }

    // ---- types ----

    // Every registered type, and every other reference the view names
    // (wildcards, references the registry lacks): (uuid, kind, components, text).
    PyObject* type_table() {
        std::vector<std::pair<Typeref, const nkinstr::AnyType*>> entries;
        storage_.registry.for_each_entry([&](Typeref r, const nkinstr::AnyType& t) {
            entries.emplace_back(r, &t);
            referenced_types_.erase(r);
        });
        for (const auto& [r, t] : entries)
            nkinstr::for_each_component(*t, [&](Typeref c) {
                if (!storage_.registry.find(c)) referenced_types_.insert(c);
            });
        for (Typeref r : referenced_types_) entries.emplace_back(r, nullptr);
        return sequence(entries, [&](const auto& entry) { return type_entry(entry.first, entry.second); });
    }

    PyObject* type_entry(Typeref r, const nkinstr::AnyType* t) {
        std::string out;
        if (!storage_.registry.append_type(out, r, left_)) {
            over_limit_ = true;
            return nullptr;
        }
        std::vector<Typeref> components;
        if (t) nkinstr::for_each_component(*t, [&](Typeref c) { components.push_back(c); });
        static constexpr std::string_view kKinds[] = {"primary", "array", "struct"};
        const std::string_view kind = t ? kKinds[t->index()] : r.is_wildcard() ? "wildcard" : "unknown";
        return pack(
            {uuid(r.uuid), text(kind), sequence(components, [&](Typeref c) { return uuid(c.uuid); }), text(out)});
    }

    const nkcore::ContainerContents& storage_;
    const nkinstr::SourceNames names_;
    std::set<Typeref> referenced_types_;
    std::size_t left_;
    bool over_limit_ = false;
    bool stopped_ = false;
};

}  // namespace

PyObject* inspect_container(std::span<const std::uint8_t> bytes, std::string_view failure) {
    PyObject* view = nullptr;
    std::size_t limit = 0;
    bool over_limit = false;
    nkcore::NkStatus read = nkcore::read_container(bytes, [&](const nkcore::ContainerContents& contents) {
        ViewBuilder builder(contents);
        view = builder.module();
        over_limit = builder.over_limit();
        limit = contents.output_limit;
    });
    if (!read.ok()) return raise_error(PyExc_RuntimeError, std::string(failure) + read.error().message());
    if (view || !over_limit) return view;
    PyErr_Clear();
    return raise_error(PyExc_RuntimeError,
                       fmt::format("{}the module's view would be larger than {} bytes", failure, limit));
}

}  // namespace nkpi_sys
