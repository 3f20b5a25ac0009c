/*
 * Runs the command-line tool through runCli and checks its exit code, standard output and standard
 * error. The params command is checked both as a JSON array of 306 parameter objects, sampled at
 * fixed indices, and as a plain listing with one tab-separated line per parameter. A parameterised
 * suite feeds bad argument lists and expects exit code 2, nothing on stdout and one line on
 * stderr, and a last test checks --version and --help.
 */
#include "support/RunCli.h"

#include <gtest/gtest.h>

using jrv::test::runCli;

TEST (CliParams, JsonListsEveryParameterAsTheHostSeesIt)
{
    const auto r = runCli ({ "params", "--json" });
    ASSERT_EQ (r.exitCode, 0) << r.err;

    const auto json = juce::JSON::parse (r.out);
    ASSERT_TRUE (json.isArray());
    ASSERT_EQ (json.size(), 306);

    auto at = [&] (int i) { return json[i]; };
    EXPECT_EQ (at (0)["id"].toString(), "run");
    EXPECT_EQ (at (0)["kind"].toString(), "bool");
    EXPECT_EQ ((int) at (0)["max"], 1);
    // A bool has no centre, and the check accepts the field as void, as undefined or as the text
    // null, so any of these ways of leaving it out passes.
    EXPECT_TRUE (at (0)["centre"].isVoid() || at (0)["centre"].toString() == "null" || at (0)["centre"].isUndefined());
    // Indices 36 to 305 hold five reels of 54 parameters each, starting with r1_dev: 36 + 5 x 54 =
    // 306, and reel 3's device sits at 36 + 2 x 54 = 144.
    EXPECT_EQ (at (36)["id"].toString(), "r1_dev");
    EXPECT_EQ (at (305)["id"].toString(), "r5_rs_go");
    EXPECT_EQ (at (305)["name"].toString(), "Reel 5 resample into");

    for (int i = 0; i < 306; ++i)
        EXPECT_EQ ((int) at (i)["index"], i);

    // A choice: index range, default index and items.
    const auto quant = at (8);
    EXPECT_EQ (quant["id"].toString(), "bank_quant");
    EXPECT_EQ ((int) quant["min"], 0);
    EXPECT_EQ ((int) quant["max"], 4);
    EXPECT_EQ ((int) quant["default"], 2);
    ASSERT_EQ (quant["choices"].size(), 5);
    EXPECT_EQ (quant["choices"][4].toString(), "4 BARS");

    // Floats: range, default, centre and unit; reel 3's device default is "12-BIT 40K".
    const auto master = at (15);
    EXPECT_EQ (master["id"].toString(), "master");
    EXPECT_EQ ((double) master["min"], -60.0);
    EXPECT_EQ ((double) master["max"], 6.0);
    EXPECT_EQ ((double) master["centre"], -12.0);
    EXPECT_EQ (master["unit"].toString(), "dB");
    EXPECT_EQ ((int) at (36 + 2 * 54)["default"], 3);
    EXPECT_DOUBLE_EQ ((double) at (36 + 5)["centre"], -1.0);      // r1_drive
    EXPECT_EQ (at (36 + 42)["kind"].toString(), "int");          // r1_rep
    EXPECT_DOUBLE_EQ ((double) at (36 + 40)["default"], 0.64);   // r1_e_bal
}

TEST (CliParams, TextListingHasOneLinePerParameter)
{
    const auto r = runCli ({ "params" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto lines = juce::StringArray::fromLines (r.out.trimEnd());
    ASSERT_EQ (lines.size(), 306);
    // The columns are index, id, name and kind, separated by tabs, and the leading number matches
    // the line's position.
    EXPECT_TRUE (lines[36].startsWith ("36\tr1_dev\tReel 1 device\tchoice\t"));
    EXPECT_TRUE (lines[3].contains ("\tBPM"));
}

struct BadArgs { std::vector<const char*> args; };

class CliRejects : public ::testing::TestWithParam<BadArgs> {};

TEST_P (CliRejects, BadInputWithOneLineOnStderrAndExitCode2)
{
    juce::StringArray args;
    for (auto* a : GetParam().args)
        args.add (a);
    const auto r = runCli (args);
    EXPECT_EQ (r.exitCode, 2);
    EXPECT_TRUE (r.out.isEmpty());
    EXPECT_EQ (juce::StringArray::fromLines (r.err.trimEnd()).size(), 1) << r.err;
}

INSTANTIATE_TEST_SUITE_P (Cli, CliRejects, ::testing::Values (
    BadArgs { {} },
    BadArgs { { "frobnicate" } },
    BadArgs { { "params", "--yaml" } },
    BadArgs { { "--version", "extra" } },
    BadArgs { { "--colour" } }));

TEST (CliVersion, PrintsTheVersionAndHelp)
{
    const auto v = runCli ({ "--version" });
    EXPECT_EQ (v.exitCode, 0);
    EXPECT_EQ (v.out.trim(), "0.9.0");

    const auto h = runCli ({ "--help" });
    EXPECT_EQ (h.exitCode, 0);
    EXPECT_TRUE (h.out.contains ("jrv params"));
}
