// Type texts: printing a type through the registry, and measuring that text
// without printing it.
//
// Types share components, so a registry of n entries can describe a text of
// length 2^n (and a stored registry may even be cyclic). Printing is
// iterative and can stop after a given number of characters; a message first
// measures the text over the shared graph, visiting each distinct reference
// once, and prints it whole when it fits.

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "nkinstr/types/registry.hpp"

namespace nkinstr {

namespace {

// The text of a reference that names no registered type: a wildcard's name,
// or "<unknown type {}>".
void append_unregistered(std::string& out, Typeref r) {
    if (r.is_wildcard()) {
        append_wildcard_name(out, r.wildcard_index());
        return;
    }
    out += "<unknown type ";
    r.uuid.append_to(out);
    out.push_back('>');
}

// One step of the iterative printer: a type value, a reference, literal
// text, or the rest of a struct's element list from element `next` on (kept
// as one item, so that the stack never holds more than the nesting depth
// whatever the number of elements).
struct PrintItem {
    enum Kind : std::uint8_t { Value, Ref, Literal, Elements };
    Kind kind;
    const AnyType* type = nullptr;
    Typeref ref{};
    std::string_view literal{};
    std::size_t next = 0;

    static PrintItem value(const AnyType& t) { return {Value, &t}; }
    static PrintItem reference(Typeref r) { return {Ref, nullptr, r}; }
    static PrintItem text(std::string_view s) { return {Literal, nullptr, {}, s}; }
    static PrintItem elements(const AnyType& t, std::size_t next) { return {Elements, &t, {}, {}, next}; }
};

// Pops items until the stack is empty or the text has grown by `limit`
// characters; every item but an element list's first step writes at least one
// character, so the work is bounded by the limit whatever the shape of the
// types.
template <class Find>
bool print_items(std::string& out, std::vector<PrintItem>& stack, std::size_t limit, Find&& find) {
    const std::size_t start = out.size();
    while (!stack.empty()) {
        if (out.size() - start >= limit) {
            out += TypeRegistry::kTypeTextCut;
            return false;
        }
        const PrintItem item = stack.back();
        stack.pop_back();
        if (item.kind == PrintItem::Literal) {
            out += item.literal;
            continue;
        }
        if (item.kind == PrintItem::Elements) {
            const auto& elements = std::get<StructType>(*item.type).element_types;
            if (item.next == elements.size()) {
                out.push_back('}');
                continue;
            }
            if (item.next > 0) out += ", ";
            stack.push_back(PrintItem::elements(*item.type, item.next + 1));
            stack.push_back(PrintItem::reference(elements[item.next]));
            continue;
        }
        const AnyType* t = item.type;
        if (item.kind == PrintItem::Ref) {
            t = item.ref.is_wildcard() ? nullptr : find(item.ref);
            if (!t) {
                append_unregistered(out, item.ref);
                continue;
            }
        }
        if (auto* p = std::get_if<PrimaryType>(t)) {
            append_text(out, *p);
        } else if (auto* a = std::get_if<ArrayType>(t)) {
            out += "[ ";
            fmt::format_to(std::back_inserter(out), "{}", a->num_elements);
            out += " x ";
            stack.push_back(PrintItem::text(" ]"));
            stack.push_back(PrintItem::reference(a->element_type));
        } else {
            const auto& s = std::get<StructType>(*t);
            if (s.packed) out += "packed ";
            out.push_back('{');
            stack.push_back(PrintItem::elements(*t, 0));
        }
    }
    return true;
}

// The references whose texts a type's text contains.
std::span<const Typeref> components(const AnyType& t) {
    if (auto* a = std::get_if<ArrayType>(&t)) return {&a->element_type, 1};
    if (auto* s = std::get_if<StructType>(&t)) return s->element_types;
    return {};
}

// What a type's text adds around the texts of its components (as printed by
// print_items above).
std::size_t own_length(const AnyType& t) {
    if (auto* p = std::get_if<PrimaryType>(&t)) {
        std::string text;
        append_text(text, *p);
        return text.size();
    }
    if (auto* a = std::get_if<ArrayType>(&t)) return fmt::formatted_size("[ {} x  ]", a->num_elements);
    const auto& s = std::get<StructType>(t);
    const std::size_t separators = s.element_types.empty() ? 0 : 2 * (s.element_types.size() - 1);
    return (s.packed ? 7 : 0) + 2 + separators;
}

// Text lengths of types, exact up to `limit` and limit + 1 ("longer") past
// it. Each distinct reference is measured once, on an explicit stack, so
// shared components cost nothing more and nesting depth does not matter; a
// reference met again while its own components are measured (a cycle of a
// stored registry) stands for an endless text.
template <class Find>
class TextMeasure {
public:
    TextMeasure(std::size_t limit, Find find)
        : longer_(std::min(limit, std::numeric_limits<std::size_t>::max() - 1) + 1), find_(std::move(find)) {}

    std::size_t of_value(const AnyType& t) {
        std::size_t total = own_length(t);
        for (const Typeref& c : components(t)) total = add(total, of_ref(c));
        return total;
    }

    std::size_t of_ref(Typeref root) {
        if (const auto known = settled(root)) return *known;
        open(root);
        std::size_t last = 0;
        while (!stack_.empty()) {
            Frame& f = stack_.back();
            const std::span<const Typeref> parts = components(*f.type);
            if (f.next < parts.size() && f.total < longer_) {
                const Typeref c = parts[f.next++];
                if (const auto known = settled(c)) f.total = add(f.total, *known);
                else open(c);  // invalidates f
                continue;
            }
            last = f.total;
            lengths_[f.ref] = last;
            stack_.pop_back();
            if (!stack_.empty()) stack_.back().total = add(stack_.back().total, last);
        }
        return last;
    }

private:
    static constexpr std::size_t kOpen = std::numeric_limits<std::size_t>::max();

    struct Frame {
        Typeref ref;
        const AnyType* type;
        std::size_t next;   // the next component to measure
        std::size_t total;  // the text so far
    };

    std::size_t add(std::size_t a, std::size_t b) const {
        return b >= longer_ - std::min(a, longer_) ? longer_ : a + b;
    }

    // The length of a reference that needs no walk: an unregistered one, one
    // measured before, or one being measured (a cycle).
    std::optional<std::size_t> settled(Typeref r) {
        if (r.is_wildcard() || !find_(r)) {
            std::string text;
            append_unregistered(text, r);
            return std::min(text.size(), longer_);
        }
        const auto it = lengths_.find(r);
        if (it == lengths_.end()) return std::nullopt;
        return it->second == kOpen ? longer_ : it->second;
    }

    void open(Typeref r) {
        const AnyType* t = find_(r);
        lengths_[r] = kOpen;
        stack_.push_back(Frame{r, t, 0, std::min(own_length(*t), longer_)});
    }

    std::size_t longer_;
    Find find_;
    std::unordered_map<Typeref, std::size_t, TyperefHash> lengths_;
    std::vector<Frame> stack_;
};

}  // namespace

bool TypeRegistry::append_type(std::string& out, Typeref r, std::size_t limit) const {
    SharedGuard guard(types_lock_);
    return append_type_unlocked(out, r, limit);
}

std::string TypeRegistry::type_text(Typeref r) const {
    std::string s;
    append_message_type(s, r);
    return s;
}

std::string TypeRegistry::type_text(Typeref r, std::size_t limit) const {
    std::string s;
    append_type(s, r, limit);
    return s;
}

void TypeRegistry::append_message_type(std::string& out, Typeref r) const {
    SharedGuard guard(types_lock_);
    append_message_type_unlocked(out, r);
}

void TypeRegistry::append_any_type(std::string& out, const AnyType& t) const {
    SharedGuard guard(types_lock_);
    append_any_type_unlocked(out, t);
}

std::string TypeRegistry::any_type_text(const AnyType& t) const {
    std::string s;
    append_any_type(s, t);
    return s;
}

std::size_t TypeRegistry::type_text_length(Typeref r, std::size_t limit) const {
    SharedGuard guard(types_lock_);
    return TextMeasure(limit, [this](Typeref ref) { return find_unlocked(ref); }).of_ref(r);
}

bool TypeRegistry::append_type_unlocked(std::string& out, Typeref r, std::size_t limit) const {
    std::vector<PrintItem> stack{PrintItem::reference(r)};
    return print_items(out, stack, limit, [this](Typeref ref) { return find_unlocked(ref); });
}

void TypeRegistry::append_message_type_unlocked(std::string& out, Typeref r) const {
    const auto find = [this](Typeref ref) { return find_unlocked(ref); };
    const bool whole = TextMeasure(kMessageTypeTextLimit, find).of_ref(r) <= kMessageTypeTextLimit;
    std::vector<PrintItem> stack{PrintItem::reference(r)};
    print_items(out, stack, whole ? kUnlimited : kCutTypeTextShown, find);
}

void TypeRegistry::append_any_type_unlocked(std::string& out, const AnyType& t) const {
    const auto find = [this](Typeref ref) { return find_unlocked(ref); };
    const bool whole = TextMeasure(kMessageTypeTextLimit, find).of_value(t) <= kMessageTypeTextLimit;
    std::vector<PrintItem> stack{PrintItem::value(t)};
    print_items(out, stack, whole ? kUnlimited : kCutTypeTextShown, find);
}

}  // namespace nkinstr
