/*
 * Tests the flag parser by registering flags on a FlagSet and checking what Parse leaves in the
 * bound variables, in Args and in the output stream. ProgramFlags registers a fixed set of flags
 * and sends all output to its own ostringstream, so the tests can compare usage text and error
 * lines exactly. What happens on an error depends on the ErrorHandling given at construction:
 * Parse returns an Error, ends the process with a status, or throws Panic. In each of these cases
 * the message and the usage are written to the output first. The custom Value kinds show how Set,
 * String and IsBoolFlag shape both parsing and the usage text.
 */
#include "utils/flag/flag.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "utils/platform/platform.hpp"

namespace utils {
namespace {

using std::chrono::nanoseconds;
using Args = std::vector<std::string>;

// The options of ntripwatch, as the driver registers them.
struct ProgramFlags {
    // The default ContinueOnError makes Parse hand its Error back instead of ending the process or
    // throwing, so every case in ProgramCommandLines can inspect the result.
    explicit ProgramFlags(ErrorHandling eh = ContinueOnError) : fs("/opt/nw/ntripwatch", eh) {
        fs.SetOutput(&out);
        // No case in ProgramCommandLines names -useragent, so each one checks that this non-empty
        // default survives parsing; it is also what puts the quoted (default ...) suffix in the
        // usage.
        useragent = fs.String("useragent", "ZM NTRIPClient/20131124", "");
        rtcmsrc = fs.String("rtcmsrc", "", "");
        obsflag = fs.Int("obsflag", 1, "");
        savehex = fs.Int("savehex", 0, "");
        detaillvl = fs.Int("detaillvl", 0, "");
        msgid = fs.Int64("msgid", 0, "");
        logfile = fs.String("logfile", "", "");
        logfmt = fs.String("logfmt", "", "");
        dumpfile = fs.String("dumpfile", "", "");
    }
    std::ostringstream out;
    // Declared after out, so out is constructed before fs and destroyed after it, and it outlives
    // the pointer that SetOutput gives fs.
    FlagSet fs;
    std::string *useragent, *rtcmsrc, *logfile, *logfmt, *dumpfile;
    int *obsflag, *savehex, *detaillvl;
    int64_t* msgid;
};

// Flags are listed sorted by name, not in registration order. A zero int or an empty string
// default gets no (default ...) suffix, and string defaults are printed in quotes.
const char kProgramUsage[] =
    "Usage of /opt/nw/ntripwatch:\n"
    "  -detaillvl int\n"
    "    \t\n"
    "  -dumpfile string\n"
    "    \t\n"
    "  -logfile string\n"
    "    \t\n"
    "  -logfmt string\n"
    "    \t\n"
    "  -msgid int\n"
    "    \t\n"
    "  -obsflag int\n"
    "    \t (default 1)\n"
    "  -rtcmsrc string\n"
    "    \t\n"
    "  -savehex int\n"
    "    \t\n"
    "  -useragent string\n"
    "    \t (default \"ZM NTRIPClient/20131124\")\n";

TEST(FlagSet, ProgramUsageText) {
    ProgramFlags p;
    p.fs.PrintDefaults();
    // PrintDefaults writes only the flag lines. The "Usage of" header is printed only along with
    // errors and help, so it is prepended here to reuse the full constant.
    EXPECT_EQ("Usage of /opt/nw/ntripwatch:\n" + p.out.str(), kProgramUsage);
    std::ostringstream unnamed;
    // A FlagSet built with no name prints a bare "Usage:" header. Although -h is not registered,
    // Parse writes the usage and returns the help-requested error.
    FlagSet fs;
    fs.SetOutput(&unnamed);
    fs.Int("obsflag", 1, "");
    EXPECT_EQ(fs.Parse({"-h"}).Message(), "flag: help requested");
    EXPECT_EQ(unnamed.str(), "Usage:\n  -obsflag int\n    \t (default 1)\n");
}

TEST(FlagSet, ProgramCommandLines) {
    struct Case {
        Args args;
        int64_t msgid;
        std::string rtcmsrc;
        Args rest;
        std::string err;  // also the first line written to the output
    };
    const std::string src = "u:p@127.0.0.1:2101/MP/GGA";
    // Cases show the rules. One or two dashes are the same. A value follows = or is the next
    // argument, even if that argument starts with -. Integers take 0x, 0o, 0b or a leading 0 for
    // octal, so 02065 is 2*512+6*8+5 = 1077, and single underscores may sit between digits. The
    // last setting wins. A non-flag argument, a lone - or a consumed -- ends the flags. An
    // out-of-range int64 still leaves INT64_MAX in the variable.
    const Case cases[] = {
        {{}, 0, "", {}, ""},
        {{"-msgid=1077"}, 1077, "", {}, ""},
        {{"--msgid=1077"}, 1077, "", {}, ""},
        {{"-msgid", "1077"}, 1077, "", {}, ""},
        {{"--msgid", "1077"}, 1077, "", {}, ""},
        {{"-msgid=0x435"}, 1077, "", {}, ""},
        {{"-msgid=0o2065"}, 1077, "", {}, ""},
        {{"-msgid=0b10000110101"}, 1077, "", {}, ""},
        {{"-msgid=02065"}, 1077, "", {}, ""},
        {{"-msgid=1_077"}, 1077, "", {}, ""},
        {{"-msgid=-5"}, -5, "", {}, ""},
        {{"-msgid", "-5"}, -5, "", {}, ""},
        {{"-msgid=1", "-msgid=66610"}, 66610, "", {}, ""},
        {{"-rtcmsrc", src, "-msgid", "1074", "tail", "-x"}, 1074, src, {"tail", "-x"}, ""},
        {{"-rtcmsrc=a=b"}, 0, "a=b", {}, ""},
        {{"-rtcmsrc="}, 0, "", {}, ""},
        {{"-rtcmsrc", "-msgid"}, 0, "-msgid", {}, ""},
        {{"rtcm", "-msgid", "5"}, 0, "", {"rtcm", "-msgid", "5"}, ""},
        {{"-", "-msgid=5"}, 0, "", {"-", "-msgid=5"}, ""},
        {{"--", "-msgid=5"}, 0, "", {"-msgid=5"}, ""},
        {{"-msgid=5", "--"}, 5, "", {}, ""},
        {{"-msgid"}, 0, "", {}, "flag needs an argument: -msgid"},
        {{"-nosuch"}, 0, "", {}, "flag provided but not defined: -nosuch"},
        {{"-nosuch=1"}, 0, "", {}, "flag provided but not defined: -nosuch"},
        {{"---x"}, 0, "", {}, "bad flag syntax: ---x"},
        {{"-=x"}, 0, "", {}, "bad flag syntax: -=x"},
        {{"--=x"}, 0, "", {}, "bad flag syntax: --=x"},
        {{"-msgid=abc"}, 0, "", {}, "invalid value \"abc\" for flag -msgid: parse error"},
        {{"-msgid", ""}, 0, "", {}, "invalid value \"\" for flag -msgid: parse error"},
        {{"-msgid=1__0"}, 0, "", {}, "invalid value \"1__0\" for flag -msgid: parse error"},
        {{"-msgid=9223372036854775808"},
         INT64_MAX,
         "",
         {},
         "invalid value \"9223372036854775808\" for flag -msgid: value out of range"},
        {{"-obsflag=2147483648"},
         0,
         "",
         {},
         "invalid value \"2147483648\" for flag -obsflag: value out of range"},
        {{"-msgid=7", "-obsflag", "x", "-rtcmsrc", "s"},
         7,
         "",
         {"-rtcmsrc", "s"},
         "invalid value \"x\" for flag -obsflag: parse error"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += "[" + a + "]";
        SCOPED_TRACE(line);
        ProgramFlags p;
        Error err = p.fs.Parse(c.args);
        // Parsed reports true even when Parse failed part way.
        EXPECT_TRUE(p.fs.Parsed());
        EXPECT_EQ(err.Message(), c.err);
        EXPECT_EQ(*p.msgid, c.msgid);
        EXPECT_EQ(*p.rtcmsrc, c.rtcmsrc);
        // Args is compared only on success. On failure the output holds the message line followed
        // by the whole usage text.
        if (c.err.empty()) {
            EXPECT_EQ(p.fs.Args(), c.rest);
            EXPECT_EQ(p.out.str(), "");
        } else {
            EXPECT_EQ(p.out.str(), c.err + "\n" + kProgramUsage);
        }
        EXPECT_EQ(*p.useragent, "ZM NTRIPClient/20131124");
    }
}

// With ExitOnError, parse errors end the process with status 2 and help requests end it with 0.
// The _Exit(99) runs only if Parse returned, which would fail the expected status.
TEST(FlagSet, ExitStatuses) {
    struct Case {
        Args args;
        int status;
        const char* stderr_regex;
    };
    const Case cases[] = {
        {{"-msgid"}, 2, "^flag needs an argument: -msgid\nUsage of /opt/nw/ntripwatch:\n"},
        {{"-nosuch"}, 2, "^flag provided but not defined: -nosuch\nUsage of "},
        {{"-msgid=x"}, 2, "^invalid value \"x\" for flag -msgid: parse error\nUsage of "},
        {{"-h"}, 0, "^Usage of /opt/nw/ntripwatch:\n  -detaillvl int\n"},
        {{"--help", "-msgid=1"}, 0, "^Usage of /opt/nw/ntripwatch:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        EXPECT_EXIT(
            {
                ProgramFlags p(ExitOnError);
                p.fs.SetOutput(nullptr);  // standard error
                p.fs.Parse(c.args);
                std::_Exit(99);
            },
            ::testing::ExitedWithCode(c.status), c.stderr_regex);
    }
    // A successful parse under ExitOnError returns an Error that tests false, and the process
    // carries on.
    ProgramFlags ok(ExitOnError);
    EXPECT_FALSE(ok.fs.Parse({"-msgid", "3"}));
    EXPECT_EQ(*ok.msgid, 3);
}

// The thrown Panic carries the same message that, together with the usage, is written to the
// output before the throw.
TEST(FlagSet, PanicOnError) {
    ProgramFlags p(PanicOnError);
    try {
        p.fs.Parse({"-nosuch"});
        FAIL() << "no panic";
    } catch (const Panic& e) {
        EXPECT_STREQ(e.what(), "flag provided but not defined: -nosuch");
    }
    EXPECT_EQ(p.out.str(), std::string("flag provided but not defined: -nosuch\n") + kProgramUsage);
}

// A value of the program's own kind: "value" in the usage text unless the usage names it.
class ListValue : public Value {
public:
    // Each accepted Set appends to the list with a comma between items, so a repeated -list
    // accumulates, for example "a,b". The Error text for "bad" appears after the flag name in the
    // parse error.
    Error Set(std::string_view s) override {
        if (s == "bad") return Error("no bad items");
        if (!items_.empty()) items_ += ",";
        items_ += s;
        return Error();
    }
    // An empty list prints as "", which is why the usage line for -list shows no default.
    std::string String() const override { return items_; }

private:
    std::string items_;
};

// A boolean kind that refuses to be switched on.
class OffSwitch : public Value {
public:
    // Only the text "false" is accepted. Because the flag is boolean, a bare -off takes no
    // argument, reaches this refusal and is reported in the "invalid boolean flag" form.
    Error Set(std::string_view s) override {
        return s == "false" ? Error() : Error("cannot be switched on");
    }
    std::string String() const override { return "false"; }
    // Makes the usage print -off with no type name, as it does for the built-in bools.
    bool IsBoolFlag() const override { return true; }
};

TEST(FlagSet, ValueKinds) {
    std::ostringstream out;
    FlagSet fs("kinds", ContinueOnError);
    fs.SetOutput(&out);
    bool* v = fs.Bool("v", false, "verbose");
    bool* on = fs.Bool("on", true, "");
    uint64_t* u64 = fs.Uint64("u64", 0, "");
    // A name in backquotes in the usage replaces the type name and loses its quotes. The lone
    // backquote in the -i64 usage is printed unchanged.
    unsigned* u = fs.Uint("u", 7, "a `count` of things");
    // Each line of a multi-line usage gets the tab indent, and the default follows the last line.
    double* f = fs.Float64("f", 1.5, "first line\nsecond line");
    // The default prints as 1m30s. Parsing needs a unit, so -d=5 fails further down.
    nanoseconds* d = fs.Duration("d", std::chrono::seconds(90), "");
    int64_t* i64 = fs.Int64("i64", 0, "`");
    auto list = std::make_shared<ListValue>();
    fs.Var(list, "list", "");
    fs.Var(std::make_shared<OffSwitch>(), "off", "");
    std::string bound = "x";
    // StringVar writes the default into bound at registration, which replaces "x".
    fs.StringVar(&bound, "bound", "y", "");
    EXPECT_EQ(bound, "y");

    fs.PrintDefaults();
    // Only the one-letter bool -v gets its usage on the same line after a tab. The false default
    // of -v is hidden, but -off shows its String text "false".
    EXPECT_EQ(out.str(),
              "  -bound string\n    \t (default \"y\")\n"
              "  -d duration\n    \t (default 1m30s)\n"
              "  -f float\n    \tfirst line\n    \tsecond line (default 1.5)\n"
              "  -i64 int\n    \t`\n"
              "  -list value\n    \t\n"
              "  -off\n    \t (default false)\n"
              "  -on\n    \t (default true)\n"
              "  -u count\n    \ta count of things (default 7)\n"
              "  -u64 uint\n    \t\n"
              "  -v\tverbose\n");
    // Clears the buffer so that the check after parsing sees only what Parse wrote.
    out.str("");

    // The hex with underscores reaches UINT64_MAX, 0b11 is 3, -0x10 is -16, "1h2m" is 62 minutes
    // and the two -list values join as "a,b".
    EXPECT_FALSE(fs.Parse({"-v", "-on=false", "-u64", "0xFFFF_FFFF_FFFF_FFFF", "-u=0b11",
                           "-f=-2.5e-3", "-d", "1h2m", "-i64=-0x10", "-list=a", "-list", "b",
                           "-off=false", "-bound", "z", "rest"}));
    EXPECT_TRUE(*v);
    EXPECT_FALSE(*on);
    EXPECT_EQ(*u64, UINT64_MAX);
    EXPECT_EQ(*u, 3u);
    EXPECT_EQ(*f, -2.5e-3);
    EXPECT_EQ(*d, std::chrono::minutes(62));
    EXPECT_EQ(*i64, -16);
    EXPECT_EQ(list->String(), "a,b");
    EXPECT_EQ(bound, "z");
    EXPECT_EQ(fs.Args(), Args{"rest"});
    EXPECT_EQ(fs.NArg(), 1u);
    EXPECT_EQ(fs.Arg(0), "rest");
    // Asking for an index past the end gives an empty string rather than failing.
    EXPECT_EQ(fs.Arg(1), "");
    // Every one of the ten registered flags was set once here, so NFlag counts all of them.
    EXPECT_EQ(fs.NFlag(), 10u);
    EXPECT_EQ(out.str(), "");

    struct Bad {
        const char* arg;
        const char* err;
    };
    // Bool errors use the "for -v" form without the word "flag". A negative value for an unsigned
    // flag is a parse error. 4294967296 is 2^32 and 18446744073709551616 is 2^64, each one past
    // its type's range.
    const Bad bad[] = {
        {"-v=maybe", "invalid boolean value \"maybe\" for -v: parse error"},
        {"-off", "invalid boolean flag off: cannot be switched on"},
        {"-off=1", "invalid boolean value \"1\" for -off: cannot be switched on"},
        {"-u=-1", "invalid value \"-1\" for flag -u: parse error"},
        {"-u=4294967296", "invalid value \"4294967296\" for flag -u: value out of range"},
        {"-u64=18446744073709551616",
         "invalid value \"18446744073709551616\" for flag -u64: value out of range"},
        {"-f=1e999", "invalid value \"1e999\" for flag -f: value out of range"},
        {"-f=x", "invalid value \"x\" for flag -f: parse error"},
        {"-d=5", "invalid value \"5\" for flag -d: parse error"},
        {"-list=bad", "invalid value \"bad\" for flag -list: no bad items"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.arg);
        out.str("");
        EXPECT_EQ(fs.Parse({b.arg}).Message(), b.err);
        // The first output line repeats the returned message, and the usage follows it.
        EXPECT_EQ(out.str().substr(0, out.str().find('\n')), b.err);
    }
}

// Defaults keep the shortest digits that read back the same value. They print plainly for decimal
// exponents from -4 to 5 and in e-form with at least two exponent digits outside that range, so
// 123456 stays plain but 1e6 becomes 1e+06 and 0.00001 becomes 1e-05.
TEST(FlagSet, FloatText) {
    struct Case {
        double v;
        const char* text;
    };
    const Case cases[] = {
        {0, "0"},           {1.5, "1.5"},        {-2, "-2"},
        {123456, "123456"}, {1e6, "1e+06"},      {1234567, "1.234567e+06"},
        {0.0001, "0.0001"}, {0.00001, "1e-05"},  {1e21, "1e+21"},
        {0.1, "0.1"},       {1.0 / 0.0, "+Inf"}, {-1.0 / 0.0, "-Inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FlagSet fs;
        fs.Float64("f", c.v, "");
        EXPECT_EQ(fs.Lookup("f")->DefValue, c.text);
    }
}

// Set goes through the flag's Value and marks the flag as set, but DefValue keeps the registration
// text. A failed Set does not mark b, so Visit sees only a, and neither failure writes to the
// output.
TEST(FlagSet, LookupSetVisit) {
    std::ostringstream out;
    FlagSet fs("s", ContinueOnError);
    fs.SetOutput(&out);
    int* a = fs.Int("a", 1, "");
    fs.Int("b", 2, "");
    EXPECT_FALSE(fs.Parsed());
    ASSERT_NE(fs.Lookup("a"), nullptr);
    EXPECT_EQ(fs.Lookup("a")->DefValue, "1");
    EXPECT_EQ(fs.Lookup("zz"), nullptr);
    EXPECT_FALSE(fs.Set("a", "5"));
    EXPECT_EQ(*a, 5);
    EXPECT_EQ(fs.Lookup("a")->Value->String(), "5");
    EXPECT_EQ(fs.Lookup("a")->DefValue, "1");
    EXPECT_EQ(fs.Set("zz", "1").Message(), "no such flag -zz");
    EXPECT_EQ(fs.Set("b", "x").Message(), "parse error");
    std::vector<std::string> set, all;
    fs.Visit([&](Flag& f) { set.push_back(f.Name); });
    fs.VisitAll([&](Flag& f) { all.push_back(f.Name); });
    EXPECT_EQ(set, Args{"a"});
    EXPECT_EQ(all, (Args{"a", "b"}));
    EXPECT_EQ(out.str(), "");
}

// Whatever the error handling, a redefined name, a name starting with - or one containing = throws
// Panic at registration and writes only the message line. The set's name, when it has one,
// prefixes the redefinition message.
TEST(FlagSet, BadRegistrationIsFatal) {
    struct Case {
        const char* set_name;
        const char* flag;
        const char* msg;
    };
    const Case cases[] = {
        {"prog", "a", "prog flag redefined: a"},
        {"", "a", "flag redefined: a"},
        {"prog", "-x", "flag \"-x\" begins with -"},
        {"prog", "x=y", "flag \"x=y\" contains ="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msg);
        std::ostringstream out;
        FlagSet fs(c.set_name);
        fs.SetOutput(&out);
        fs.Int("a", 0, "");
        try {
            fs.String(c.flag, "", "");
            FAIL() << "no panic";
        } catch (const Panic& e) {
            EXPECT_STREQ(e.what(), c.msg);
        }
        EXPECT_EQ(out.str(), std::string(c.msg) + "\n");
    }
}

// InitCommandLine records argv[0] as both the platform program path and the name of the global
// set, and ParseCommandLine parses the remaining arguments. The child's usage still lists -x, so
// re-initializing keeps flags that were registered earlier.
TEST(CommandLine, InitRecordsProgramPathAndArguments) {
    const char* argv[] = {"./bin/ntripwatch", "-x", "7", "rest"};
    InitCommandLine(4, argv);
    EXPECT_EQ(platform::ProgramArg0(), "./bin/ntripwatch");
    EXPECT_EQ(CommandLine().Name(), "./bin/ntripwatch");
    EXPECT_EQ(CommandLine().GetErrorHandling(), ExitOnError);
    int* x = CommandLine().Int("x", 0, "");
    EXPECT_FALSE(ParseCommandLine());
    EXPECT_EQ(*x, 7);
    EXPECT_EQ(CommandLine().Args(), Args{"rest"});
    const char* bad[] = {"/usr/bin/nw", "-y"};
    EXPECT_EXIT(
        {
            InitCommandLine(2, bad);
            ParseCommandLine();
            std::_Exit(99);
        },
        ::testing::ExitedWithCode(2),
        "^flag provided but not defined: -y\nUsage of /usr/bin/nw:\n  -x int\n    \t\n$");
}

}  // namespace
}  // namespace utils
