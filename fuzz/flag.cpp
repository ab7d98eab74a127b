// Parses random argument lists (NUL-separated) with a set of every flag kind, returning errors
// rather than exiting, and checks what the parser promises about the arguments it leaves.
#include "utils/flag/flag.hpp"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    std::string cur;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(data[i]));
        }
    }
    if (size > 0) args.push_back(cur);

    std::ostringstream out;
    utils::FlagSet fs("fuzz", utils::ContinueOnError);
    fs.SetOutput(&out);
    fs.Bool("b", false, "a `switch`");
    fs.Int("i", 1, "");
    fs.Int64("msgid", 0, "");
    fs.Uint("u", 0, "");
    fs.Uint64("u64", 5, "");
    fs.String("s", "def", "multi\nline");
    fs.Float64("f", 0.5, "");
    fs.Duration("d", std::chrono::seconds(1), "");

    const utils::Error err = fs.Parse(args);
    Check(fs.Parsed());
    if (!err) {
        // The arguments left over are the tail of the input, and nothing was written.
        const auto& rest = fs.Args();
        Check(rest.size() <= args.size());
        for (size_t k = 0; k < rest.size(); ++k) {
            Check(rest[k] == args[args.size() - rest.size() + k]);
        }
        Check(out.str().empty());
    } else {
        // An error always leaves its message and the usage text behind.
        const std::string text = out.str();
        Check(text.find("Usage of fuzz:\n") != std::string::npos);
        if (err.Message() != "flag: help requested") {
            Check(text.compare(0, err.Message().size() + 1, err.Message() + "\n") == 0);
        }
    }
    fs.PrintDefaults();
    fs.VisitAll([](utils::Flag& f) { Check(!f.Value->String().empty() || f.Name == "s"); });
    return 0;
}
