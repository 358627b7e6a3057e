/*
 * Parses versions and version requirements and decides whether a version meets a requirement. Both
 * parsers move a Cursor from left to right and return the first failure as text. A requirement is
 * split at commas and each piece becomes a Comparator, in which an unset minor or patch means that
 * part was left open; a lone wildcard leaves the list empty. Matching needs every comparator to
 * hold and then applies a separate rule to pre-releases. Text is printed from the parsed fields,
 * so it can differ from the input.
 */
#include "nkcore/support/semver.hpp"

#include <fmt/format.h>

#include "nkinstr/support/join.hpp"

namespace nkcore::semver {

namespace {

using nkinstr::fail;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool is_wildcard(char c) { return c == '*' || c == 'x' || c == 'X'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Empty text does not count as a number.
bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return !s.empty();
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Printable ASCII is quoted as it stands and other bytes are shown in hex, so a tab reads "byte
// 0x09". The cast stops a negative char from being sign-extended.
std::string describe(char c) {
    if (c >= 0x20 && c < 0x7F) return fmt::format("'{}'", c);
    return fmt::format("byte 0x{:02x}", static_cast<unsigned char>(c));
}

// A cursor over the text being parsed; errors name what was being read.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool done() const { return pos_ >= text_.size(); }
    // A NUL byte in the text looks the same as the end, so only done() tells the two apart.
    char peek() const { return done() ? '\0' : text_[pos_]; }
    void advance() { ++pos_; }
    bool eat(char c) {
        if (peek() != c || done()) return false;
        ++pos_;
        return true;
    }
    void skip_spaces() {
        while (!done() && is_space(peek())) ++pos_;
    }

    // Needs at least one digit and stops at the first character that is not one, leaving it for
    // the caller to judge.
    nkinstr::Result<std::uint64_t, std::string> number(std::string_view what) {
        if (done()) return fail(fmt::format("unexpected end of input while parsing {} version number", what));
        if (!is_digit(peek()))
            return fail(fmt::format("unexpected character {} while parsing {} version number", describe(peek()), what));
        const std::size_t start = pos_;
        std::uint64_t value = 0;
        while (!done() && is_digit(peek())) {
            const auto digit = std::uint64_t(peek() - '0');
            // Tested before multiplying, so value * 10 + digit cannot wrap. With value
            // 1844674407370955161 a digit of 5 still fits and gives UINT64_MAX, while a digit of 6
            // lowers the bound to 1844674407370955160 and fails.
            if (value > (UINT64_MAX - digit) / 10)
                return fail(fmt::format("value of {} version number exceeds {}", what, UINT64_MAX));
            value = value * 10 + digit;
            ++pos_;
        }
        // A single 0 is valid; 01 is refused.
        if (pos_ - start > 1 && text_[start] == '0')
            return fail(fmt::format("invalid leading zero in {} version number", what));
        return value;
    }

    // Dot-separated identifiers of a pre-release (numeric ones without
    // leading zeros) or of build metadata.
    nkinstr::Result<std::vector<std::string>, std::string> identifiers(bool pre_release) {
        const char* what = pre_release ? "pre-release identifier" : "build metadata";
        std::vector<std::string> ids;
        for (;;) {
            const std::size_t start = pos_;
            while (!done() && is_ident_char(peek())) ++pos_;
            std::string_view id = text_.substr(start, pos_ - start);
            // An empty piece at the end of the text, as in "1.0.0-", gets its own message; in
            // "1.0.0-a..b" the second dot is reported as the unexpected character.
            if (id.empty()) {
                if (done()) return fail(fmt::format("empty identifier segment in {}", what));
                return fail(fmt::format("unexpected character {} in {}", describe(peek()), what));
            }
            // Only purely numeric identifiers are held to this: 01 is refused, while 0 and 01a
            // pass.
            if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id))
                return fail(fmt::format("invalid leading zero in pre-release identifier {}", id));
            ids.emplace_back(id);
            if (!eat('.')) return ids;
        }
    }

private:
    // A view only: the text must outlive the cursor.
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Pre-release precedence; no identifiers ranks above any pre-release.
int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool an = all_digits(a[i]), bn = all_digits(b[i]);
        int c = 0;
        // Numbers are compared as digit strings, so their length has no limit. Without leading
        // zeros the longer one is larger (9 < 10), and at equal length text order is numeric
        // order. A numeric identifier ranks below one with letters.
        if (an && bn) c = a[i].size() != b[i].size() ? (a[i].size() < b[i].size() ? -1 : 1) : a[i].compare(b[i]);
        else if (an != bn) c = an ? -1 : 1;
        else c = a[i].compare(b[i]);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    // Everything both lists share is equal, so the longer one ranks higher: alpha < alpha.1.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string join(const std::vector<std::string>& ids) { return nkinstr::joined(ids, "."); }

// Appends `separator` then `part`. Written as two appends: GCC 12 reports a
// false -Wrestrict on `out += "-" + part` once the temporary is inlined.
void append_part(std::string& out, char separator, const std::string& part) {
    out.push_back(separator);
    out += part;
}

using Op = Comparator::Op;

// An unset minor or patch matches any number, but the pre-release must be equal, so =1.2 takes
// 1.2.9 and refuses 1.2.9-rc. Build metadata is not looked at.
bool matches_exact(const Comparator& c, const Version& v) {
    return v.major == c.major && (!c.minor || v.minor == *c.minor) && (!c.patch || v.patch == *c.patch) &&
           v.pre == c.pre;
}

// The first part that differs decides. An unset part gives false because the whole range it covers
// counts as equal: >1.2 takes 1.3.0 but not 1.2.9.
bool matches_greater(const Comparator& c, const Version& v) {
    if (v.major != c.major) return v.major > c.major;
    if (!c.minor) return false;
    if (v.minor != *c.minor) return v.minor > *c.minor;
    if (!c.patch) return false;
    if (v.patch != *c.patch) return v.patch > *c.patch;
    return compare_pre(v.pre, c.pre) > 0;
}

// The mirror of matches_greater: <1.2 takes 1.1.9 but not 1.2.0.
bool matches_less(const Comparator& c, const Version& v) {
    if (v.major != c.major) return v.major < c.major;
    if (!c.minor) return false;
    if (v.minor != *c.minor) return v.minor < *c.minor;
    if (!c.patch) return false;
    if (v.patch != *c.patch) return v.patch < *c.patch;
    return compare_pre(v.pre, c.pre) < 0;
}

// ~1.2.3: >=1.2.3, <1.3.0; ~1.2: 1.2.*; ~1: 1.*.
bool matches_tilde(const Comparator& c, const Version& v) {
    if (v.major != c.major) return false;
    if (c.minor && v.minor != *c.minor) return false;
    if (c.patch && v.patch != *c.patch) return v.patch > *c.patch;
    // Reached with an equal or an unset patch. The parser allows a pre-release only after a patch,
    // so for ~1.2 c.pre is empty and 1.2.0-rc ranks below it.
    return compare_pre(v.pre, c.pre) >= 0;
}

// ^1.2.3: >=1.2.3, <2.0.0; ^0.2.3: >=0.2.3, <0.3.0; ^0.0.3: =0.0.3; ^1.2: >=1.2.0, <2.0.0; ^0: 0.*.
bool matches_caret(const Comparator& c, const Version& v) {
    if (v.major != c.major) return false;
    // Pre-releases pass here too, but the last step of VersionReq::matches refuses them, since an
    // unset minor equals no number.
    if (!c.minor) return true;
    const std::uint64_t minor = *c.minor;
    // ^1.2 takes 1.2 and later minors, whereas ^0.2 takes 0.2.x alone, because under major 0 the
    // minor marks the compatible range.
    if (!c.patch) return c.major > 0 ? v.minor >= minor : v.minor == minor;
    const std::uint64_t patch = *c.patch;
    if (c.major > 0) {
        if (v.minor != minor) return v.minor > minor;
        if (v.patch != patch) return v.patch > patch;
    } else if (minor > 0) {
        if (v.minor != minor) return false;
        if (v.patch != patch) return v.patch > patch;
    } else if (v.minor != minor || v.patch != patch) {
        return false;
    }
    // All three numbers are equal by now: ^1.2.3-beta takes 1.2.3-rc and 1.2.3 but not
    // 1.2.3-alpha.
    return compare_pre(v.pre, c.pre) >= 0;
}

bool matches_comparator(const Comparator& c, const Version& v) {
    switch (c.op) {
        case Op::Exact:
        case Op::Wildcard: return matches_exact(c, v);
        case Op::Greater: return matches_greater(c, v);
        // Both halves are needed for open parts: >=1.2 takes 1.2.5 through the exact match and
        // 1.3.0 through the greater one.
        case Op::GreaterEq: return matches_exact(c, v) || matches_greater(c, v);
        case Op::Less: return matches_less(c, v);
        case Op::LessEq: return matches_exact(c, v) || matches_less(c, v);
        case Op::Tilde: return matches_tilde(c, v);
        case Op::Caret: return matches_caret(c, v);
    }
    return false;
}

std::string_view op_text(Op op) {
    switch (op) {
        case Op::Exact: return "=";
        case Op::Greater: return ">";
        case Op::GreaterEq: return ">=";
        case Op::Less: return "<";
        case Op::LessEq: return "<=";
        case Op::Tilde: return "~";
        case Op::Caret: return "^";
        // A wildcard has no sign in front; VersionReq::to_string writes ".*" behind the numbers
        // instead.
        case Op::Wildcard: return "";
    }
    return "";
}

// Without an operator the cursor stays where it was, and parse_comparator picks the default.
std::optional<Op> read_op(Cursor& in) {
    if (in.eat('=')) return Op::Exact;
    if (in.eat('>')) return in.eat('=') ? Op::GreaterEq : Op::Greater;
    if (in.eat('<')) return in.eat('=') ? Op::LessEq : Op::Less;
    if (in.eat('~')) return Op::Tilde;
    if (in.eat('^')) return Op::Caret;
    return std::nullopt;
}

using TextStatus = nkinstr::Result<void, std::string>;

// The rest of a lone wildcard ("*", "*.*", ...) after its first '*'.
TextStatus read_wildcard_tail(Cursor& in, std::optional<Op> op) {
    // "=*" is allowed, ">*" is not.
    if (op && *op != Op::Exact)
        return fail(fmt::format("a wildcard major version cannot follow the operator {}", op_text(*op)));
    // Each dot must be followed by another wildcard, so "*." and "*.1" fail here.
    while (in.eat('.')) {
        if (!is_wildcard(in.peek()) || in.done())
            return fail(std::string("unexpected character after wildcard in version requirement"));
        in.advance();
    }
    if (!in.done()) return fail(fmt::format("unexpected character {} after wildcard", describe(in.peek())));
    return {};
}

// A wildcard in the place of a version part, consumed when there.
bool eat_wildcard(Cursor& in) {
    if (!is_wildcard(in.peek()) || in.done()) return false;
    in.advance();
    return true;
}

// major[.minor[.patch]], where minor or patch may be a wildcard; returns
// whether one was. A wildcard minor takes no number after it.
nkinstr::Result<bool, std::string> read_partial_version(Cursor& in, Comparator& c) {
    auto major = in.number("major");
    if (!major) return fail(std::move(major).error());
    c.major = *major;
    // For "1" both minor and patch stay unset.
    if (!in.eat('.')) return false;
    bool wildcard = eat_wildcard(in);
    if (!wildcard) {
        auto minor = in.number("minor");
        if (!minor) return fail(std::move(minor).error());
        c.minor = *minor;
    }
    if (!in.eat('.')) return wildcard;
    // Takes "1.2.*" and "1.*.*"; the second leaves the minor unset and so means the same as "1.*".
    if (eat_wildcard(in)) return true;
    // Refuses "1.*.3", so a patch is never set without a minor.
    if (wildcard) return fail(std::string("unexpected character after wildcard in version requirement"));
    auto patch = in.number("patch");
    if (!patch) return fail(std::move(patch).error());
    c.patch = *patch;
    return false;
}

// -pre-release and +build after the version; build metadata takes no part in matching.
TextStatus read_pre_release_and_build(Cursor& in, Comparator& c) {
    if (in.eat('-')) {
        // "1.2-rc" fails here. VersionReq::to_string relies on this, as it prints a pre-release
        // only behind a patch.
        if (!c.patch) return fail(std::string("pre-release identifiers need a full major.minor.patch version"));
        auto pre = in.identifiers(true);
        if (!pre) return fail(std::move(pre).error());
        c.pre = std::move(*pre);
    }
    if (in.eat('+')) {
        // The identifiers are checked for form and then dropped.
        auto build = in.identifiers(false);
        if (!build) return fail(std::move(build).error());
    }
    // The comparator must use up its whole piece, so ">=1.2 <2" fails: comparators are separated
    // by commas, not spaces.
    if (!in.done()) return fail(fmt::format("unexpected character {} after version", describe(in.peek())));
    return {};
}

// One comparator; nullopt for a lone wildcard ("*", "=*", "*.*"), which
// matches every version without pre-release identifiers.
nkinstr::Result<std::optional<Comparator>, std::string> parse_comparator(std::string_view text) {
    Cursor in(text);
    const std::optional<Op> op = read_op(in);
    // Allows spaces between the operator and the number, as in ">= 1.2".
    in.skip_spaces();
    if (eat_wildcard(in)) {
        NK_TRY(read_wildcard_tail(in, op));
        return std::optional<Comparator>{};
    }
    Comparator c;
    auto wildcard = read_partial_version(in, c);
    if (!wildcard) return fail(std::move(wildcard).error());
    NK_TRY(read_pre_release_and_build(in, c));
    // Without an operator 1.2.3 means ^1.2.3, while 1.2.* becomes a Wildcard, as does =1.2.*.
    // Other operators stay, so >1.2.* has an unset patch and acts as >1.2.
    if (!op) c.op = *wildcard ? Op::Wildcard : Op::Caret;
    else c.op = (*op == Op::Exact && *wildcard) ? Op::Wildcard : *op;
    return std::optional<Comparator>{std::move(c)};
}

}  // namespace

std::string Version::to_string() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre.empty()) append_part(out, '-', join(pre));
    if (!build.empty()) append_part(out, '+', join(build));
    return out;
}

nkinstr::Result<Version, std::string> Version::parse(std::string_view text) {
    // Trimming serves this test alone. The cursor reads the untrimmed text, so " 1.2.3" fails at
    // its leading space.
    if (trim(text).empty()) return fail(std::string("empty string, expected a semantic version"));
    Cursor in(text);
    Version v;
    auto major = in.number("major");
    if (!major) return fail(std::move(major).error());
    if (!in.eat('.')) return fail(std::string("expected '.' after the major version number"));
    auto minor = in.number("minor");
    if (!minor) return fail(std::move(minor).error());
    if (!in.eat('.')) return fail(std::string("expected '.' after the minor version number"));
    auto patch = in.number("patch");
    if (!patch) return fail(std::move(patch).error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    // Must come before the '+' step: a hyphen after '+' belongs to the build metadata, so
    // 1.0.0+a-b has the build "a-b" and no pre-release.
    if (in.eat('-')) {
        auto pre = in.identifiers(true);
        if (!pre) return fail(std::move(pre).error());
        v.pre = std::move(*pre);
    }
    if (in.eat('+')) {
        auto build = in.identifiers(false);
        if (!build) return fail(std::move(build).error());
        v.build = std::move(*build);
    }
    if (!in.done()) return fail(fmt::format("unexpected character {} after version", describe(in.peek())));
    return v;
}

nkinstr::Result<VersionReq, std::string> VersionReq::parse(std::string_view text) {
    if (trim(text).empty()) return fail(std::string("empty string, expected a version requirement"));
    VersionReq req;
    std::size_t pieces = 0;
    bool lone_wildcard = false;
    while (true) {
        const std::size_t comma = text.find(',');
        // When no comma is left, comma is npos and substr takes all the remaining text.
        const std::string_view piece = trim(text.substr(0, comma));
        // A trailing comma ends here too: "1.2," leaves empty text for the second round.
        if (piece.empty()) return fail(std::string("empty comparator in version requirement"));
        auto parsed = parse_comparator(piece);
        if (!parsed) return fail(std::move(parsed).error());
        ++pieces;
        if (*parsed) req.comparators.push_back(std::move(**parsed));
        else lone_wildcard = true;
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // Checked after the loop so that order does not matter: "*, >1" and ">1, *" both fail.
    if (lone_wildcard && pieces > 1) return fail(std::string("a wildcard requirement must be the only comparator"));
    return req;
}

bool VersionReq::matches(const Version& v) const {
    for (const auto& c : comparators)
        if (!matches_comparator(c, v)) return false;
    // Releases are settled here, including against an empty list, which accepts them all.
    if (v.pre.empty()) return true;
    // A pre-release is only taken when the requirement names a pre-release
    // of the same major.minor.patch.
    for (const auto& c : comparators)
        if (c.major == v.major && c.minor == v.minor && c.patch == v.patch && !c.pre.empty()) return true;
    // 1.3.0-alpha ends here against >=1.2.3-alpha although the comparator holds, while 1.2.3-beta
    // is taken above. A pre-release also ends here when the list is empty.
    return false;
}

std::string VersionReq::to_string() const {
    if (comparators.empty()) return "*";
    std::string out;
    for (std::size_t i = 0; i < comparators.size(); ++i) {
        const Comparator& c = comparators[i];
        if (i) out += ", ";
        // The default operator is written out, so a requirement read from "1.2" prints as "^1.2".
        out += op_text(c.op);
        out += std::to_string(c.major);
        if (c.minor) {
            append_part(out, '.', std::to_string(*c.minor));
            if (c.patch) {
                append_part(out, '.', std::to_string(*c.patch));
                if (!c.pre.empty()) append_part(out, '-', join(c.pre));
            } else if (c.op == Op::Wildcard) {
                // Only the first open part gets a star: "1.2.*" here, and "1.*" below for an unset
                // minor.
                out += ".*";
            }
        } else if (c.op == Op::Wildcard) {
            out += ".*";
        }
    }
    return out;
}

// Gives a requirement that matches v when parsed again. Build metadata is left out because
// matching ignores it: 1.2.3-rc+5 gives "=1.2.3-rc".
std::string VersionReq::exact_text(const Version& v) {
    std::string out = fmt::format("={}.{}.{}", v.major, v.minor, v.patch);
    if (!v.pre.empty()) append_part(out, '-', join(v.pre));
    return out;
}

}  // namespace nkcore::semver
