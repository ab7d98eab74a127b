// Command-line flags with Go's grammar, messages, exit statuses and usage text.
//
//   auto& fs = utils::CommandLine();
//   std::string* src = fs.String("rtcmsrc", "", "");
//   int64_t* msgid = fs.Int64("msgid", 0, "");
//   utils::ParseCommandLine();  // the arguments recorded by InitCommandLine
//
// Arguments: -name value, -name=value, --name (two dashes work the same); a boolean flag takes
// no separate value (-v, -v=false). The first argument that is not a flag, or "--", ends the
// flags; the rest are left in Args().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "utils/fmt/error.hpp"

namespace utils {

// The value of a flag.
class Value {
public:
    virtual ~Value() = default;
    // Reads the text; "parse error" / "value out of range" (or the kind's own text) when it is
    // refused.
    virtual Error Set(std::string_view text) = 0;
    virtual std::string String() const = 0;
    // True for a boolean flag, which needs no value argument.
    virtual bool IsBoolFlag() const { return false; }
    // String() of the kind's zero value; the usage text shows a default only when it differs.
    virtual std::string ZeroString() const { return ""; }
};

// One registered flag.
struct Flag {
    std::string Name;
    std::string Usage;
    std::shared_ptr<utils::Value> Value;
    std::string DefValue;  // Value->String() at registration
};

// What Parse does on a bad command line: 0 return the error, 1 exit the process (status 2; 0
// after a help request), 2 throw Panic. The message and the usage text are written first in
// every case.
using ErrorHandling = int;
inline constexpr ErrorHandling ContinueOnError = 0;
inline constexpr ErrorHandling ExitOnError = 1;
inline constexpr ErrorHandling PanicOnError = 2;

// The error of -h / -help: "flag: help requested".
Error ErrHelp();

// The word the usage text shows for a flag's type, and its usage with the back-quotes around the
// word removed: the word between the first pair of back-quotes in the usage, else "int", "uint",
// "string", "float", "duration", none for a boolean, "value" for other kinds.
void UnquoteUsage(const Flag& flag, std::string* name, std::string* usage);

class FlagSet {
public:
    explicit FlagSet(std::string name = "", ErrorHandling error_handling = ContinueOnError);
    FlagSet(const FlagSet&) = delete;
    FlagSet& operator=(const FlagSet&) = delete;

    // Prints the usage text on a bad command line or a help request; empty means the default:
    // "Usage of <name>:\n" ("Usage:\n" without a name), then PrintDefaults.
    std::function<void()> Usage;

    // Registration. The returned pointer stays valid as long as the set. Registering a name
    // twice, or a name that begins with "-" or contains "=", is a programming error (Panic).
    bool* Bool(std::string_view name, bool value, std::string_view usage);
    int* Int(std::string_view name, int value, std::string_view usage);
    int64_t* Int64(std::string_view name, int64_t value, std::string_view usage);
    unsigned* Uint(std::string_view name, unsigned value, std::string_view usage);
    uint64_t* Uint64(std::string_view name, uint64_t value, std::string_view usage);
    std::string* String(std::string_view name, std::string_view value, std::string_view usage);
    double* Float64(std::string_view name, double value, std::string_view usage);
    std::chrono::nanoseconds* Duration(std::string_view name, std::chrono::nanoseconds value,
                                       std::string_view usage);
    // The same, storing into the caller's variable (which must outlive the set's use).
    void BoolVar(bool* p, std::string_view name, bool value, std::string_view usage);
    void IntVar(int* p, std::string_view name, int value, std::string_view usage);
    void Int64Var(int64_t* p, std::string_view name, int64_t value, std::string_view usage);
    void UintVar(unsigned* p, std::string_view name, unsigned value, std::string_view usage);
    void Uint64Var(uint64_t* p, std::string_view name, uint64_t value, std::string_view usage);
    void StringVar(std::string* p, std::string_view name, std::string_view value,
                   std::string_view usage);
    void Float64Var(double* p, std::string_view name, double value, std::string_view usage);
    void DurationVar(std::chrono::nanoseconds* p, std::string_view name,
                     std::chrono::nanoseconds value, std::string_view usage);
    // A flag of any kind.
    void Var(std::shared_ptr<Value> value, std::string_view name, std::string_view usage);

    // Reads the arguments (without the program path). See ErrorHandling for failures.
    Error Parse(const std::vector<std::string>& arguments);
    bool Parsed() const { return parsed_; }
    // The arguments left after the flags.
    const std::vector<std::string>& Args() const { return args_; }
    size_t NArg() const { return args_.size(); }
    // The i-th remaining argument; "" when there is none.
    std::string Arg(size_t i) const { return i < args_.size() ? args_[i] : std::string(); }
    // The number of flags set on the command line (or by Set).
    size_t NFlag() const { return actual_.size(); }

    // The flag, or nullptr when no flag of that name is registered.
    Flag* Lookup(std::string_view name);
    // Sets a registered flag as if it were given on the command line; "no such flag -x" when it
    // is not registered.
    Error Set(std::string_view name, std::string_view value);

    // Every registered flag / every flag that has been set, in byte order of the names.
    void VisitAll(const std::function<void(Flag&)>& fn);
    void Visit(const std::function<void(Flag&)>& fn);

    // One entry per registered flag, in byte order of the names, to Output().
    void PrintDefaults();

    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    ErrorHandling GetErrorHandling() const { return errorHandling_; }
    // Where messages and usage go; nullptr (the default) means standard error.
    void SetOutput(std::ostream* out) { output_ = out; }
    std::ostream& Output() const;

private:
    // Reads one flag from the front of args_; true when one was read.
    bool parseOne(Error* err);
    // Writes the message and a line feed to the output, then the usage text.
    Error failf(const std::string& msg);
    void usage();
    void defaultUsage();

    std::string name_;
    bool parsed_ = false;
    std::map<std::string, Flag*, std::less<>> actual_;
    std::map<std::string, Flag, std::less<>> formal_;
    std::vector<std::string> args_;
    ErrorHandling errorHandling_;
    std::ostream* output_ = nullptr;
};

// The process-wide set: named by the program path, ErrorHandling 1, and its usage text is the
// default one.
FlagSet& CommandLine();
// Records argv[0] as the program path (the set's name) and argv[1..] as the arguments for
// ParseCommandLine. The driver calls it first.
void InitCommandLine(int argc, const char* const* argv);
// Parses the arguments recorded by InitCommandLine into CommandLine().
Error ParseCommandLine();

}  // namespace utils
