// The option registry, the value kinds it accepts and the accessors that need no instance. The
// registry is process-wide, so every test declares options under names of its own.
#include <gtest/gtest.h>

#include <string>

#include "support/ErrorOf.h"
#include "vx/CProgram.h"

namespace {

using vx::CProgram;
using vx::cstr;
using vx::cvar;

// The refusal ends with the piece at fault, so the tests append that piece to this prefix.
const std::string Invalid = "CProgram: invalid or duplicate option name: ";

TEST(ProgramOptionsTest, MalformedNamesAreRefusedWithTheOffendingPiece) {
    // Names are split at colons and each piece is checked. "bad::double" has an empty middle piece
    // and "trailing:" an empty last one, so both report an empty piece; "ok:sp ace" passes "ok"
    // and reports "sp ace".
    const struct {
        const char* names;
        std::string piece;
    } cases[] = {
        {"", ""},           {"bad::double", ""},     {"trailing:", ""},  {"9lives", "9lives"},
        {"-dash", "-dash"}, {"ok:sp ace", "sp ace"}, {"ok2:a.b", "a.b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { CProgram::option(c.names, 1, "h"); }), Invalid + c.piece) << c.names;
    // None of the refused declarations left a name behind.
    EXPECT_EQ(errorOf([] { CProgram::option("bad:ok:ok2:trailing", 1, "h"); }), "<no error>");
}

TEST(ProgramOptionsTest, TakenNamesAreRefusedAndTheRegistryStaysAsItWas) {
    CProgram::option("first-opt:fo", cstr("a"), "first");
    // "second-opt" is free and "fo" is taken, so the whole declaration has to fail. Entering names
    // one by one as they are checked would leave "second-opt" behind.
    EXPECT_EQ(errorOf([] { CProgram::option("second-opt:fo", 1, "second"); }), Invalid + "fo");
    EXPECT_EQ(errorOf([] { CProgram::option("first-opt", 1, "again"); }), Invalid + "first-opt");
    // Here the clash lies within one declaration: "self" is not in the registry yet, so comparing
    // with registered names alone would miss it.
    EXPECT_EQ(errorOf([] { CProgram::option("self:self", 1, "twice"); }), Invalid + "self");
    // The refused option's other names were not entered, and the earlier option still works.
    EXPECT_EQ(errorOf([] { CProgram::option("second-opt:self", 1, "second"); }), "<no error>");
    // These are arrays because parseArgs takes char**, and string literals are not writable.
    // `argv` has no closing null pointer, so parsing has to go by the count of 3.
    char program[] = "prog", byAlias[] = "-fo", value[] = "v";
    char* argv[] = {program, byAlias, value};
    const cvar parsed = CProgram::parseArgs(3, argv);
    // The value was given through the alias "-fo" but is stored under the option's first name.
    EXPECT_EQ(parsed.asMap().at("first-opt"), cvar("v"));
}

TEST(ProgramOptionsTest, DefaultsWithoutAKvonKindAreRefused) {
    const std::string message = "CProgram: option default has no KVON value type";
    // The reference and pointer values below refer to this variable, so it is declared before them
    // and outlives the loop.
    cvar target = 1;
    const cvar refused[] = {cvar::none(), cvar(cvar::set_t()), cvar(vx::CBuffer()), cvar::reference(target),
                            cvar::pointer(&target)};
    // One name serves all the refused values, which works only as long as a refusal does not
    // register it.
    for (const cvar& value : refused)
        EXPECT_EQ(errorOf([&] { CProgram::option("unsupported-kind", value, "h"); }), message)
            << int(value.tag());
    // Every KVON kind is accepted, null among them.
    const cvar accepted[] = {cvar(),
                             cvar(true),
                             cvar(1),
                             cvar(1.5),
                             cvar("s"),
                             cvar(cvar::csym("sym")),
                             cvar(cvar::vector_t()),
                             cvar(cvar::cfunc("f", 1)),
                             cvar(cvar::map_t())};
    // Accepted options stay in the registry, so each value needs a name of its own: "kind-0" to
    // "kind-8".
    int n = 0;
    for (const cvar& value : accepted)
        EXPECT_EQ(errorOf([&] { CProgram::option("kind-" + std::to_string(n++), value, "h"); }),
                  "<no error>");
}

TEST(ProgramOptionsTest, UsageLinesShowNamesKindsFlagsAndKvonDefaults) {
    // The two optional flags after the help text are "required" and then "repeatable". A boolean
    // default makes a switch, which is shown without a value kind.
    CProgram::option("usage-flag:uf", false, "a switch");
    CProgram::option("usage-text", "two words", "a text", true);
    CProgram::option("usage-many:um:umm", 4, "numbers", true, true);
    // The text also lists options declared by other tests in this process. The checks therefore
    // look for whole lines, newlines included, and not for the complete text.
    const std::string usage = CProgram::usage();
    // No test declares "--name"; it is a built-in entry, written with two dashes where declared
    // options have one.
    EXPECT_NE(usage.find("\n  --name <string>  Configuration file name (without .kcfg)\n"),
              std::string::npos);
    EXPECT_NE(usage.find("\n  -usage-flag, -uf  a switch [default: false]\n"), std::string::npos) << usage;
    EXPECT_NE(usage.find("\n  -usage-text <string> (required)  a text [default: \"two words\"]\n"),
              std::string::npos)
        << usage;
    EXPECT_NE(
        usage.find("\n  -usage-many, -um, -umm <integer> (required) (repeatable)  numbers [default: 4]\n"),
        std::string::npos)
        << usage;
}

TEST(ProgramOptionsTest, AccessorsBeforeConstruction) {
    // These refusals hold only while no CProgram exists in the test process, so a test that
    // constructs one belongs in a probe.
    EXPECT_EQ(errorOf([] { CProgram::args(); }), "CProgram: no instance");
    EXPECT_EQ(errorOf([] { CProgram::home(); }), "CProgram: no instance");
    EXPECT_EQ(errorOf([] { CProgram::configure(); }), "CProgram: no instance");
    EXPECT_GE(CProgram::threads(), 1u);
}

TEST(ProgramOptionsTest, FileNameIsTheLastComponent) {
    // The name is whatever follows the last slash: the whole text when there is none, nothing when
    // the path ends in one. "." is returned as it stands, not resolved.
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/usr/local/lib/libtessarin.so.0", "libtessarin.so.0"},
        {"relative/file.kcfg", "file.kcfg"},
        {"plain", "plain"},
        {"/ends/with/", ""},
        {"", ""},
        {"/", ""},
        {"a/.", "."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vx::cFileName(c.path), c.name) << c.path;
}

} // namespace
