/*
 * Pins the behaviour of version and requirement parsing, printing and matching through tables of
 * texts. Versions go through v(), which reports a bad text and carries on, whereas requirements
 * are parsed in each loop and stop the test when the outcome is wrong. Error wording is compared
 * in full, so rewording a parser message means changing these tables too.
 */
#include <gtest/gtest.h>

#include "nkcore/support/semver.hpp"

using namespace nkcore::semver;

namespace {

// Falls back to a default Version after recording the failure, so a bad text in a table does not
// end the calling test. ASSERT_TRUE would not compile here, since it needs a function returning
// void.
Version v(std::string_view text) {
    auto parsed = Version::parse(text);
    EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error());
    return parsed.ok() ? *parsed : Version{};
}

}  // namespace

TEST(Semver, VersionsParseAndPrint) {
    // Each text must survive a round trip unchanged. The identifier 0A may start with zero because
    // it is not purely numeric, and the last major number is the largest 64-bit unsigned value.
    for (const char* text : {"0.1.2", "1.0.0-alpha.2", "1.2.3+build.5", "1.2.3-rc.1+exp.sha.5114f85", "10.20.30",
                             "1.0.0-0A.is.legal", "18446744073709551615.0.0"})
        EXPECT_EQ(v(text).to_string(), text);
    const Version pre = v("1.0.0-alpha.2+b7");
    // Identifiers are split at the dots and kept as text, so the numeric 2 is stored as a string.
    EXPECT_EQ(pre.pre, (std::vector<std::string>{"alpha", "2"}));
    EXPECT_EQ(pre.build, (std::vector<std::string>{"b7"}));
}

TEST(Semver, MalformedVersionsAreRefused) {
    // The long number is one more than the largest 64-bit unsigned value, so it must be refused
    // instead of wrapping to 0. Spaces around a version are refused as well, though requirements
    // accept them.
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                             "1.2.3+", "v1.2.3", " 1.2.3", "1.2.3 ", "1.2.x", "18446744073709551616.0.0", "1.2.3-é"}) {
        auto parsed = Version::parse(text);
        EXPECT_FALSE(parsed.ok()) << text;
        // error() is read only once the parse is known to have failed.
        if (!parsed.ok()) {
            EXPECT_FALSE(parsed.error().empty()) << text;
        }
    }
    EXPECT_EQ(Version::parse("01.2.3").error(), "invalid leading zero in major version number");
    EXPECT_EQ(Version::parse("1.2").error(), "expected '.' after the minor version number");
}

TEST(Semver, ExactTextForContainers) {
    EXPECT_EQ(VersionReq::exact_text(v("0.1.2")), "=0.1.2");
    EXPECT_EQ(VersionReq::exact_text(v("1.0.0-alpha.2")), "=1.0.0-alpha.2");
    // Build metadata is dropped because matching ignores it, while the pre-release part has to
    // stay: without it, =1.2.3 would not match 1.2.3-rc.1.
    EXPECT_EQ(VersionReq::exact_text(v("1.2.3-rc.1+build.9")), "=1.2.3-rc.1");
    EXPECT_EQ(v("1.2.3-rc.1+build.9").to_string(), "1.2.3-rc.1+build.9");
}

TEST(Semver, RequirementMatching) {
    struct Case {
        const char* req;
        const char* version;
        bool matches;
    };
    // A pre-release version needs more than the right order: some comparator must name a
    // pre-release of the same major.minor.patch. So <1.0.0 refuses 1.0.0-rc.1 although it sorts
    // lower, while ">=1.0.0-rc.1, <2" accepts 1.0.0-rc.2 through its first comparator. A partial
    // version stands for its whole range: >1.2 refuses 1.2.9 and starts at 1.3.0. Numeric
    // identifiers compare as numbers, so alpha.10 is above alpha.2.
    const std::vector<Case> cases = {
        // exact, build metadata ignored on both sides
        {"=0.1.2", "0.1.2", true},
        {"=0.1.2", "0.1.2+linux", true},
        {"=0.1.2", "0.1.3", false},
        {"=1.2.3+meta", "1.2.3", true},
        {"=1.2", "1.2.9", true},
        {"=1", "1.9.9", true},
        {"=1.2", "1.3.0", false},
        // pre-release rule
        {"=1.0.0-alpha.2", "1.0.0-alpha.2", true},
        {"=1.0.0-alpha.2", "1.0.0-alpha.3", false},
        {"=1.0.0", "1.0.0-alpha.2", false},
        {">=1.0.0-alpha", "1.0.0-beta", true},
        {">=1.0.0-alpha", "1.0.1-beta", false},  // pre-release of another patch
        {">=1.0.0-alpha", "1.0.0", true},
        {">=0.9", "1.0.0-rc.1", false},
        {"<1.0.0", "1.0.0-rc.1", false},
        // ordering of pre-releases
        {">1.0.0-alpha.2", "1.0.0-alpha.10", true},
        {">1.0.0-alpha", "1.0.0-alpha.1", true},
        {">1.0.0-alpha.1", "1.0.0-alpha.beta", true},
        {"<1.0.0-beta", "1.0.0-alpha", true},
        {"<1.0.0-rc.1", "1.0.0-rc.1.1", false},
        // comparisons
        {">1.2.3", "1.2.4", true},
        {">1.2.3", "1.2.3", false},
        {">1.2", "1.2.9", false},
        {">1.2", "1.3.0", true},
        {">=1.2.3", "1.2.3", true},
        {"<1.2.3", "1.2.2", true},
        {"<1.2", "1.2.0", false},
        {"<=1.2", "1.2.7", true},
        {"<=1.2.3", "1.2.4", false},
        // tilde
        {"~1.2.3", "1.2.9", true},
        {"~1.2.3", "1.3.0", false},
        {"~1.2.3", "1.2.2", false},
        {"~1.2", "1.2.0", true},
        {"~1", "1.9.0", true},
        {"~1", "2.0.0", false},
        // caret, explicit and bare
        {"^1.2.3", "1.9.0", true},
        {"^1.2.3", "2.0.0", false},
        {"^1.2.3", "1.2.2", false},
        {"^0.2.3", "0.2.9", true},
        {"^0.2.3", "0.3.0", false},
        {"^0.0.3", "0.0.3", true},
        {"^0.0.3", "0.0.4", false},
        {"^0.0", "0.0.7", true},
        {"^0.0", "0.1.0", false},
        {"^1.2", "1.5.0", true},
        {"^0", "0.9.9", true},
        {"1.2.3", "1.4.0", true},
        {"0.1.2", "0.1.9", true},
        {"0.1.2", "0.2.0", false},
        // wildcards
        {"*", "0.1.2", true},
        {"*", "99.0.0", true},
        {"*", "1.0.0-alpha", false},
        {"x", "3.1.4", true},
        {"1.*", "1.9.9", true},
        {"1.x", "2.0.0", false},
        {"1.2.X", "1.2.7", true},
        {"1.2.*", "1.3.0", false},
        {"=1.*", "1.0.0", true},
        {">=1.*", "1.0.0", true},
        // comma lists: every comparator must match
        {">=1.2.3, <1.8.0", "1.5.0", true},
        {">=1.2.3, <1.8.0", "1.8.0", false},
        {" >= 1.2.3 ,< 2 ", "1.9.0", true},
        {">=1.0.0-rc.1, <2", "1.0.0-rc.2", true},
    };
    for (const auto& c : cases) {
        auto req = VersionReq::parse(c.req);
        // The next line dereferences req, so a requirement that does not parse has to end the test
        // here.
        ASSERT_TRUE(req.ok()) << c.req << ": " << req.error();
        EXPECT_EQ(req->matches(v(c.version)), c.matches) << c.req << " vs " << c.version;
    }
}

TEST(Semver, RequirementsPrint) {
    // Printing gives a normal form, not the input: a bare version gains its caret, spaces are
    // evened out, build metadata goes, and x, X or repeated wildcards become a single *. After >=
    // the wildcard disappears, so >=1.* prints as >=1.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"=1.2.3", "=1.2.3"},
        {"=1.0.0-alpha.2", "=1.0.0-alpha.2"},
        {"1.2.3", "^1.2.3"},
        {"*", "*"},
        {"1.*", "1.*"},
        {"1.2.x", "1.2.*"},
        {">= 1.2, <2", ">=1.2, <2"},
        {"~0.1", "~0.1"},
        {"=1.2.3+build", "=1.2.3"},
        // Wildcards in every place a version part may take one.
        {"1.x.x", "1.*"},
        {"=*.*", "*"},
        {">=1.*", ">=1"},
        {"x", "*"},
        {"=x.*.*", "*"},
    };
    for (const auto& [text, printed] : cases) {
        auto req = VersionReq::parse(text);
        ASSERT_TRUE(req.ok()) << text;
        EXPECT_EQ(req->to_string(), printed) << text;
    }
}

TEST(Semver, MalformedRequirementsAreRefusedWithTheirReason) {
    // The messages show how far the parser got. In =>1.2.3 the = is taken as the operator, leaving
    // > where the major number should be. In 1.2.*.4 the version is complete after the patch
    // wildcard, so the dot is trailing text, whereas in 1.*.3 a wildcard is followed by a number
    // and has its own message. A byte outside ASCII is reported in hex.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"", "empty string, expected a version requirement"},
        {"  ", "empty string, expected a version requirement"},
        {"=", "unexpected end of input while parsing major version number"},
        {">=a", "unexpected character 'a' while parsing major version number"},
        {"1.2.3,", "empty comparator in version requirement"},
        {",1.2.3", "empty comparator in version requirement"},
        {"1.*.3", "unexpected character after wildcard in version requirement"},
        {"1.2.3 4", "unexpected character ' ' after version"},
        {"=>1.2.3", "unexpected character '>' while parsing major version number"},
        {"1.2-pre", "pre-release identifiers need a full major.minor.patch version"},
        {">*", "a wildcard major version cannot follow the operator >"},
        {"*, <2", "a wildcard requirement must be the only comparator"},
        {"1.2.3-", "empty identifier segment in pre-release identifier"},
        {"=01.2.3", "invalid leading zero in major version number"},
        {"1.2.3-01", "invalid leading zero in pre-release identifier 01"},
        {"\xC3\xA9", "unexpected character byte 0xc3 while parsing major version number"},
        {"*.1", "unexpected character after wildcard in version requirement"},
        {"*.*.", "unexpected character after wildcard in version requirement"},
        {"*a", "unexpected character 'a' after wildcard"},
        {"1.*-pre", "pre-release identifiers need a full major.minor.patch version"},
        {"1.2.*.4", "unexpected character '.' after version"},
        {"1.2.3+", "empty identifier segment in build metadata"},
        {"1.2.3+b!", "unexpected character '!' after version"},
        {"1.2.3-a+b c", "unexpected character ' ' after version"},
        {"1.", "unexpected end of input while parsing minor version number"},
        {"1.2.", "unexpected end of input while parsing patch version number"},
        {"<=*", "a wildcard major version cannot follow the operator <="},
    };
    for (const auto& [text, reason] : cases) {
        auto req = VersionReq::parse(text);
        // Parsing must have failed before error() is read on the next line.
        ASSERT_FALSE(req.ok()) << text;
        EXPECT_EQ(req.error(), reason) << text;
    }
    // A trailing comma is refused after a partial version just as it is after a full one.
    EXPECT_EQ(VersionReq::parse("1.2,").error(), "empty comparator in version requirement");
}
