/*
 * Turns the `key=value` text linked into the program into a BuildInfo, and formats two summary
 * lines from such a record. The text is first split into a key map, then one reader per section
 * takes its keys out of that map. A missing or malformed value does not stop the readers but sets
 * a flag in the shared map object. Success is judged once at the end: the flag must be clear and
 * the map empty, so a key that no reader takes fails the decode just as a missing one does.
 */
#include "nkcore/build/build_info.hpp"

#include <charconv>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "nkinstr/support/join.hpp"

namespace nkcore {

namespace build_blob {
// Defined in another translation unit. The length is taken from `size`, so the bytes need no
// terminating zero.
extern const unsigned char data[];
extern const std::size_t size;
}  // namespace build_blob

namespace {

NkError decode_failure() { return nkerrors::Unknown{std::string(kBuildInfoDecodeFailure)}; }

// Empty text gives an empty list, but empty items between commas are kept: "a,,b" gives "a", ""
// and "b", and "a," gives "a" and "".
std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> items;
    if (text.empty()) return items;
    for (;;) {
        std::size_t comma = text.find(',');
        // Without a further comma the count is npos, so substr takes the whole rest and the last
        // item is stored before the return.
        items.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos) return items;
        text.remove_prefix(comma + 1);
    }
}

// The whole text must be one number that fits Int. from_chars stops at the first character it
// can't use, so "12x" parses as 12 with `end` short of the text's end, and is refused.
template <class Int>
std::optional<Int> parse_decimal(std::string_view text) {
    Int value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Compilers report two to four numeric components ("12", "12.2.0",
// "19.38.33135.0"); the first three become the version, missing ones zero.
std::optional<semver::Version> parse_compiler_version(std::string_view text) {
    semver::Version version;
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    if (text.empty()) return std::nullopt;
    std::size_t index = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t dot = rest.find('.');
        auto number = parse_decimal<std::uint64_t>(rest.substr(0, dot));
        if (!number) return std::nullopt;
        // Components past the third are dropped but must still be numbers: "19.38.33135.0" gives
        // 19.38.33135, while "12.2.0.x" is refused.
        if (index < 3) *parts[index] = *number;
        ++index;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
        // A trailing dot, as in "12.", would otherwise end the loop normally and pass as 12.0.0.
        if (rest.empty()) return std::nullopt;
    }
    return version;
}

// The stored lines as a key map; each key may be given once.
class Fields {
public:
    // Keys and values are views into `text`, which must outlive the returned object.
    static std::optional<Fields> read(std::string_view text) {
        Fields fields;
        while (!text.empty()) {
            std::size_t end = text.find('\n');
            if (end == std::string_view::npos) return std::nullopt;  // unterminated trailing bytes
            std::string_view line = text.substr(0, end);
            text.remove_prefix(end + 1);
            // The first '=' splits the line, so a value may itself contain '=' or be empty; an
            // empty key is refused.
            std::size_t eq = line.find('=');
            if (eq == std::string_view::npos || eq == 0) return std::nullopt;
            // emplace leaves an existing key alone and reports false, which is how a repeated key
            // is caught.
            if (!fields.values_.emplace(line.substr(0, eq), line.substr(eq + 1)).second) return std::nullopt;
        }
        return fields;
    }

    bool has(std::string_view key) const { return values_.contains(key); }
    bool has_prefix(std::string_view prefix) const {
        // Keys are sorted, so the first key not less than the prefix starts with it if any key
        // does.
        auto it = values_.lower_bound(prefix);
        return it != values_.end() && it->first.substr(0, prefix.size()) == prefix;
    }

    // Takes a value out; absent keys leave `ok` false.
    std::string_view take(std::string_view key) {
        auto it = values_.find(key);
        if (it == values_.end()) {
            ok_ = false;
            return {};
        }
        // The view points into the source text, not the map node, so it stays valid after the
        // erase.
        std::string_view value = it->second;
        values_.erase(it);
        return value;
    }
    // Absent and empty both give nullopt and neither counts as a failure. An empty entry is still
    // erased, or complete() would see it as left over.
    std::optional<std::string> take_optional(std::string_view key) {
        auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        std::string value(it->second);
        values_.erase(it);
        if (value.empty()) return std::nullopt;
        return value;
    }
    void fail() { ok_ = false; }
    // Everything was found and nothing is left over.
    bool complete() const { return ok_ && values_.empty(); }

private:
    std::map<std::string_view, std::string_view, std::less<>> values_;
    bool ok_ = true;
};

void read_package(Fields& f, BuildInfo::Package& p) {
    p.name = f.take("package.name");
    auto version = semver::Version::parse(f.take("package.version"));
    // A missing key reaches the parser as empty text; take() has already marked the failure by
    // then.
    if (version.ok()) p.version = std::move(version).value();
    else f.fail();
    p.authors = split_list(f.take("package.authors"));
    p.license = f.take_optional("package.license");
    p.features = split_list(f.take("package.features"));
    p.available_features = split_list(f.take("package.available_features"));
    for (std::string& name : split_list(f.take("package.dependencies"))) p.dependencies.push_back({std::move(name)});
}

void read_target(Fields& f, BuildInfo::Target& t) {
    t.triple = f.take("target.triple");
    t.family = f.take("target.family");
    t.os = f.take("target.os");
    t.arch = f.take("target.arch");
    if (auto width = parse_decimal<std::uint32_t>(f.take("target.pointer_width"))) t.pointer_width = *width;
    else f.fail();
    std::string_view endian = f.take("target.endian");
    if (endian == "little") t.endian = BuildInfo::Endian::Little;
    else if (endian == "big") t.endian = BuildInfo::Endian::Big;
    else f.fail();
    t.features = split_list(f.take("target.features"));
}

void read_compiler(Fields& f, BuildInfo::Compiler& c) {
    if (auto version = parse_compiler_version(f.take("compiler.version"))) c.version = *version;
    else f.fail();
    c.commit_hash = f.take_optional("compiler.commit_hash");
    c.commit_date = f.take_optional("compiler.commit_date");
    c.id = f.take("compiler.id");
    c.host = f.take("compiler.host");
}

// Version control is all or nothing: a build outside a checkout has no vcs keys.
void read_version_control(Fields& f, std::optional<BuildInfo::VersionControl>& out) {
    // A single "vcs." key is enough to make the commit, short commit, timestamp and dirty keys
    // required. With "vcs.branch" alone, the first take() below already fails the decode.
    if (!f.has_prefix("vcs.")) return;
    BuildInfo::VersionControl v;
    v.commit = f.take("vcs.commit");
    v.short_commit = f.take("vcs.short");
    v.timestamp = f.take("vcs.timestamp");
    std::string_view dirty = f.take("vcs.dirty");
    if (dirty == "1") v.dirty = true;
    else if (dirty != "0") f.fail();
    v.branch = f.take_optional("vcs.branch");
    // Tags may be absent even in a checkout, so has() guards the take(), which would otherwise
    // mark a failure.
    if (f.has("vcs.tags")) v.tags = split_list(f.take("vcs.tags"));
    out = std::move(v);
}

}  // namespace

NkResult<BuildInfo> decode_build_info(std::string_view text) {
    std::optional<Fields> fields = Fields::read(text);
    if (!fields) return nkinstr::fail(decode_failure());
    Fields& f = *fields;
    BuildInfo info;
    info.timestamp = f.take("timestamp");
    info.profile = f.take("profile");
    if (auto level = parse_decimal<std::uint32_t>(f.take("opt_level"))) info.opt_level = *level;
    else f.fail();
    read_package(f, info.package);
    read_target(f, info.target);
    read_compiler(f, info.compiler);
    read_version_control(f, info.version_control);
    // Must follow all the readers, since each one removes its keys from the map.
    if (!f.complete()) return nkinstr::fail(decode_failure());
    return info;
}

NkResult<const BuildInfo*> build_info() {
    // A function-local static: exactly one thread decodes, the others wait.
    static const NkResult<BuildInfo> decoded =
        decode_build_info(std::string_view(reinterpret_cast<const char*>(build_blob::data), build_blob::size));
    // A failed decode is kept as well, so each call copies the stored error rather than moving it
    // out.
    if (!decoded.ok()) return nkinstr::fail(decoded.error());
    // Points into the static record, so callers may hold it without owning it.
    return &decoded.value();
}

std::string build_version_line(const BuildInfo& info) {
    const semver::Version& v = info.package.version;
    return fmt::format("nkcore version: v{}.{}.{} (features: {}) -- {} {}", v.major, v.minor, v.patch,
                       nkinstr::quoted_list(info.package.features), info.target.triple, info.profile);
}

std::string build_commit_line(const BuildInfo& info) {
    const auto& vcs = info.version_control;
    // The views borrow from `info` or from literals and are used only within this call. A dirty
    // build of commit 1a2b3c4d on main reads "built from commit 1a2b3c4d.. (dirty) on branch
    // 'main'".
    std::string_view commit = vcs ? std::string_view(vcs->short_commit) : std::string_view("00000000");
    std::string_view dirty = vcs && vcs->dirty ? " (dirty)" : "";
    std::string_view branch = vcs && vcs->branch ? std::string_view(*vcs->branch) : std::string_view("<unnamed>");
    return fmt::format("built from commit {}..{} on branch '{}'", commit, dirty, branch);
}

}  // namespace nkcore
