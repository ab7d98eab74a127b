/*
 * Implements a command-line flag set after Go's flag package. Each typed Value writes parsed text
 * into a variable it points at: the caller's own (the ...Var calls) or storage it owns (Bool, Int
 * and the other pointer-returning calls). Var records each Value as a Flag in formal_. Parse
 * consumes arguments one flag at a time with parseOne, sets each flag it finds and records it in
 * actual_. It stops at the first non-flag argument, at "--" or at an error, which is printed with
 * the usage text and then handled according to the set's ErrorHandling. CommandLine() is the
 * process-wide set, filled by InitCommandLine and parsed by ParseCommandLine.
 */
#include "utils/flag/flag.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "utils/platform/platform.hpp"
#include "utils/text/strings.hpp"
#include "utils/text/time_util.hpp"

namespace utils {

namespace {

// None maps to no error and Range to "value out of range"; Syntax and any other value map to
// "parse error".
Error NumErr(NumError e) {
    switch (e) {
        case NumError::None:
            return Error();
        case NumError::Range:
            return Error("value out of range");
        case NumError::Syntax:
            break;
    }
    return Error("parse error");
}

// Go's strconv.FormatFloat(v, 'g', -1, 64): the shortest text that reads back as v, in
// exponent form when the decimal exponent is below -4 or at least 6.
std::string FormatFloatG(double v) {
    // NaN and the infinities are handled first so that they get Go's spellings rather than
    // to_chars' lower case.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    char buf[64];
    // Without a precision, to_chars writes the shortest digits that read back as v. The exponent
    // then picks the form: 1234567 gives 1.234567e+06 (exponent 6, kept), while 0.001 gives 1e-03
    // and so the fixed text 0.001.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    const size_t e = sci.find('e');
    const int exp = std::atoi(sci.c_str() + e + 1);
    if (exp < -4 || exp >= 6) return sci;
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

class BoolValue : public Value {
public:
    // Each Value type writes the default into *p when constructed, so registering a flag sets its
    // variable at once.
    BoolValue(bool* p, bool v) : p_(p) { *p_ = v; }
    Error Set(std::string_view s) override {
        // Every kind of parse failure becomes the same "parse error".
        const NumError e = ParseBool(s, p_);
        return e == NumError::None ? Error() : Error("parse error");
    }
    std::string String() const override { return *p_ ? "true" : "false"; }
    // parseOne sets such a flag to true when no "=value" is given and never takes the next
    // argument for it.
    bool IsBoolFlag() const override { return true; }
    std::string ZeroString() const override { return "false"; }

private:
    bool* p_;
};

template <class T>
class IntValue : public Value {
public:
    IntValue(T* p, T v) : p_(p) { *p_ = v; }
    Error Set(std::string_view s) override {
        int64_t v = 0;
        // The bit size passed is T's width, sizeof(T)*8, for example 64 for int64_t.
        const NumError e = ParseInt(s, 0, static_cast<int>(sizeof(T) * 8), &v);
        *p_ = static_cast<T>(v);  // like Go, a refused text still leaves its reading behind
        return NumErr(e);
    }
    std::string String() const override { return std::to_string(*p_); }
    std::string ZeroString() const override { return "0"; }

private:
    T* p_;
};

template <class T>
class UintValue : public Value {
public:
    UintValue(T* p, T v) : p_(p) { *p_ = v; }
    Error Set(std::string_view s) override {
        uint64_t v = 0;
        // As for the signed values, the width is T's and the reading is stored even when an error
        // is returned.
        const NumError e = ParseUint(s, 0, static_cast<int>(sizeof(T) * 8), &v);
        *p_ = static_cast<T>(v);
        return NumErr(e);
    }
    std::string String() const override { return std::to_string(*p_); }
    std::string ZeroString() const override { return "0"; }

private:
    T* p_;
};

class StringValue : public Value {
public:
    StringValue(std::string* p, std::string_view v) : p_(p) { p_->assign(v); }
    Error Set(std::string_view s) override {
        // Any text is accepted as it stands, so Set never fails for a string flag.
        p_->assign(s);
        return Error();
    }
    std::string String() const override { return *p_; }

private:
    std::string* p_;
};

class Float64Value : public Value {
public:
    Float64Value(double* p, double v) : p_(p) { *p_ = v; }
    Error Set(std::string_view s) override {
        double v = 0;
        // The reading is stored before the error is checked, as for the integer values.
        const NumError e = ParseFloat(s, &v);
        *p_ = v;
        return NumErr(e);
    }
    std::string String() const override { return FormatFloatG(*p_); }
    std::string ZeroString() const override { return "0"; }

private:
    double* p_;
};

class DurationValue : public Value {
public:
    DurationValue(std::chrono::nanoseconds* p, std::chrono::nanoseconds v) : p_(p) { *p_ = v; }
    Error Set(std::string_view s) override {
        // The parsed value is stored whether or not parsing succeeded; only ok() decides the
        // error.
        Result<std::chrono::nanoseconds> r = ParseDurationStrict(s);
        *p_ = r.value;
        return r.ok() ? Error() : Error("parse error");
    }
    std::string String() const override { return DurationString(*p_); }
    std::string ZeroString() const override { return "0s"; }

private:
    std::chrono::nanoseconds* p_;
};

template <class T>
struct StorageBox {
    T storage{};
};

// A value that owns its storage, for the registration calls that return a pointer. The storage
// is a base listed before the value so that it exists when the value's constructor writes the
// default into it.
template <class V, class T>
struct OwnedValue : StorageBox<T>, V {
    template <class D>
    explicit OwnedValue(const D& def) : StorageBox<T>(), V(&this->storage, def) {}
};

template <class V, class T, class D>
T* Register(FlagSet& fs, std::string_view name, const D& def, std::string_view usage) {
    // The FlagSet keeps this shared Value in its Flag, so the returned pointer stays usable while
    // the set holds the flag.
    auto v = std::make_shared<OwnedValue<V, T>>(def);
    T* p = &v->storage;
    fs.Var(std::move(v), name, usage);
    return p;
}

void Exit(int status, std::ostream& out) {
    // std::_Exit flushes nothing, so the given stream, the standard streams and all C stdio
    // streams are flushed first.
    out.flush();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // Like Go's os.Exit: no static destructors, which background tasks may still be using.
    std::_Exit(status);
}

}  // namespace

Error ErrHelp() { return Error("flag: help requested"); }

// The first back-quoted word of the usage becomes the argument name, and its two back quotes are
// removed: "load `file` now" gives the name file and the usage "load file now". A back quote
// without a partner is left in place.
void UnquoteUsage(const Flag& flag, std::string* name, std::string* usage) {
    *usage = flag.Usage;
    const size_t i = usage->find('`');
    if (i != std::string::npos) {
        const size_t j = usage->find('`', i + 1);
        if (j != std::string::npos) {
            *name = usage->substr(i + 1, j - i - 1);
            usage->erase(j, 1);
            usage->erase(i, 1);
            return;
        }
    }
    // Otherwise the word comes from the Value's type. Register-made values derive from these
    // classes, so dynamic_cast matches them too; any Value type not listed gets "value".
    const Value* v = flag.Value.get();
    // Bool flags get no word, so their help line shows only -name.
    if (v->IsBoolFlag()) {
        *name = "";
    } else if (dynamic_cast<const DurationValue*>(v) != nullptr) {
        *name = "duration";
    } else if (dynamic_cast<const Float64Value*>(v) != nullptr) {
        *name = "float";
    } else if (dynamic_cast<const IntValue<int>*>(v) != nullptr ||
               dynamic_cast<const IntValue<int64_t>*>(v) != nullptr) {
        *name = "int";
    } else if (dynamic_cast<const StringValue*>(v) != nullptr) {
        *name = "string";
    } else if (dynamic_cast<const UintValue<unsigned>*>(v) != nullptr ||
               dynamic_cast<const UintValue<uint64_t>*>(v) != nullptr) {
        *name = "uint";
    } else {
        *name = "value";
    }
}

FlagSet::FlagSet(std::string name, ErrorHandling error_handling)
    : name_(std::move(name)), errorHandling_(error_handling) {}

// When output_ is null, all messages go to std::cerr.
std::ostream& FlagSet::Output() const { return output_ != nullptr ? *output_ : std::cerr; }

bool* FlagSet::Bool(std::string_view name, bool value, std::string_view usage) {
    return Register<BoolValue, bool>(*this, name, value, usage);
}

int* FlagSet::Int(std::string_view name, int value, std::string_view usage) {
    return Register<IntValue<int>, int>(*this, name, value, usage);
}

int64_t* FlagSet::Int64(std::string_view name, int64_t value, std::string_view usage) {
    return Register<IntValue<int64_t>, int64_t>(*this, name, value, usage);
}

unsigned* FlagSet::Uint(std::string_view name, unsigned value, std::string_view usage) {
    return Register<UintValue<unsigned>, unsigned>(*this, name, value, usage);
}

uint64_t* FlagSet::Uint64(std::string_view name, uint64_t value, std::string_view usage) {
    return Register<UintValue<uint64_t>, uint64_t>(*this, name, value, usage);
}

std::string* FlagSet::String(std::string_view name, std::string_view value,
                             std::string_view usage) {
    return Register<StringValue, std::string>(*this, name, value, usage);
}

double* FlagSet::Float64(std::string_view name, double value, std::string_view usage) {
    return Register<Float64Value, double>(*this, name, value, usage);
}

std::chrono::nanoseconds* FlagSet::Duration(std::string_view name, std::chrono::nanoseconds value,
                                            std::string_view usage) {
    return Register<DurationValue, std::chrono::nanoseconds>(*this, name, value, usage);
}

void FlagSet::BoolVar(bool* p, std::string_view name, bool value, std::string_view usage) {
    Var(std::make_shared<BoolValue>(p, value), name, usage);
}

void FlagSet::IntVar(int* p, std::string_view name, int value, std::string_view usage) {
    Var(std::make_shared<IntValue<int>>(p, value), name, usage);
}

void FlagSet::Int64Var(int64_t* p, std::string_view name, int64_t value, std::string_view usage) {
    Var(std::make_shared<IntValue<int64_t>>(p, value), name, usage);
}

void FlagSet::UintVar(unsigned* p, std::string_view name, unsigned value, std::string_view usage) {
    Var(std::make_shared<UintValue<unsigned>>(p, value), name, usage);
}

void FlagSet::Uint64Var(uint64_t* p, std::string_view name, uint64_t value,
                        std::string_view usage) {
    Var(std::make_shared<UintValue<uint64_t>>(p, value), name, usage);
}

void FlagSet::StringVar(std::string* p, std::string_view name, std::string_view value,
                        std::string_view usage) {
    Var(std::make_shared<StringValue>(p, value), name, usage);
}

void FlagSet::Float64Var(double* p, std::string_view name, double value, std::string_view usage) {
    Var(std::make_shared<Float64Value>(p, value), name, usage);
}

void FlagSet::DurationVar(std::chrono::nanoseconds* p, std::string_view name,
                          std::chrono::nanoseconds value, std::string_view usage) {
    Var(std::make_shared<DurationValue>(p, value), name, usage);
}

// Nothing is registered when the name starts with -, holds = or is already in formal_; the message
// goes to Output() and the call throws Panic.
void FlagSet::Var(std::shared_ptr<Value> value, std::string_view name, std::string_view usage) {
    std::string msg;
    if (!name.empty() && name[0] == '-') {
        msg = Sprintf("flag %q begins with -", name);
    } else if (name.find('=') != std::string_view::npos) {
        msg = Sprintf("flag %q contains =", name);
    } else if (formal_.find(name) != formal_.end()) {
        msg = name_.empty() ? Sprintf("flag redefined: %s", name)
                            : Sprintf("%s flag redefined: %s", name_, name);
    }
    if (!msg.empty()) {
        Output() << msg << '\n';
        throw Panic(msg);
    }
    Flag f;
    f.Name = std::string(name);
    f.Usage = std::string(usage);
    // DefValue is the Value's text at registration, which is the default its constructor wrote;
    // PrintDefaults compares it with ZeroString.
    f.DefValue = value->String();
    f.Value = std::move(value);
    formal_.emplace(f.Name, std::move(f));
}

Flag* FlagSet::Lookup(std::string_view name) {
    auto it = formal_.find(name);
    return it == formal_.end() ? nullptr : &it->second;
}

// An unknown name returns an error and touches no value. A failed Set leaves actual_ unchanged,
// though integer, float and duration values already hold the refused reading.
Error FlagSet::Set(std::string_view name, std::string_view value) {
    auto it = formal_.find(name);
    if (it == formal_.end()) return Errorf("no such flag -%v", name);
    if (Error err = it->second.Value->Set(value)) return err;
    // Recording the flag here lets Visit list it like one found by Parse; setting it again keeps a
    // single entry.
    actual_[it->first] = &it->second;
    return Error();
}

void FlagSet::VisitAll(const std::function<void(Flag&)>& fn) {
    for (auto& [name, flag] : formal_) fn(flag);
}

// Visit walks only flags set by Parse or Set, while VisitAll walks every registered flag.
void FlagSet::Visit(const std::function<void(Flag&)>& fn) {
    for (auto& [name, flag] : actual_) fn(*flag);
}

void FlagSet::PrintDefaults() {
    std::string out;
    for (const auto& [fname, flag] : formal_) {
        // An int flag n with usage "count" and default 5 prints "  -n int", then a newline, four
        // blanks, a tab and "count (default 5)".
        std::string b = "  -" + fname;
        std::string word, use;
        UnquoteUsage(flag, &word, &use);
        if (!word.empty()) {
            b += ' ';
            b += word;
        }
        // A one-letter flag without a type word keeps its usage on the same line.
        b += b.size() <= 4 ? "\t" : "\n    \t";
        for (char c : use) {
            if (c == '\n') {
                // Each newline in the usage is followed by the same indent, so continuation lines
                // line up.
                b += "\n    \t";
            } else {
                b += c;
            }
        }
        // A default equal to the type's zero text is not shown; string defaults are quoted with
        // %q.
        if (flag.DefValue != flag.Value->ZeroString()) {
            if (dynamic_cast<const StringValue*>(flag.Value.get()) != nullptr) {
                AppendSprintf(b, " (default %q)", flag.DefValue);
            } else {
                AppendSprintf(b, " (default %v)", flag.DefValue);
            }
        }
        b += '\n';
        out += b;
    }
    Output() << out;
}

void FlagSet::defaultUsage() {
    if (name_.empty()) {
        Output() << "Usage:\n";
    } else {
        Output() << "Usage of " << name_ << ":\n";
    }
    PrintDefaults();
}

void FlagSet::usage() {
    // A caller-set Usage replaces both the default header and the flag list.
    if (Usage) {
        Usage();
    } else {
        defaultUsage();
    }
}

// Every parse error passes through here, so the message and the usage text are printed before
// Parse applies the error handling.
Error FlagSet::failf(const std::string& msg) {
    Output() << msg << '\n';
    usage();
    return Error(msg);
}

bool FlagSet::parseOne(Error* err) {
    // Returning false with no error means the flags have ended; the rest of args_ is left for the
    // caller.
    if (args_.empty()) return false;
    const std::string s = args_.front();
    // A lone "-" or an argument not starting with '-' stops parsing without being consumed.
    if (s.size() < 2 || s[0] != '-') return false;
    size_t minuses = 1;
    if (s[1] == '-') {
        minuses = 2;
        if (s.size() == 2) {  // "--" ends the flags
            args_.erase(args_.begin());
            return false;
        }
    }
    std::string name = s.substr(minuses);
    // Arguments such as "---x" or "-=x" are refused without being consumed.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
        *err = failf(Sprintf("bad flag syntax: %s", s));
        return false;
    }
    // The argument is consumed before the lookup, so an undefined flag is removed as well.
    args_.erase(args_.begin());
    bool has_value = false;
    std::string value;
    // The search starts at 1 because a leading '=' was refused above. "-n=5" gives name n and
    // value 5, and "-n=" gives an empty value.
    if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
        value = name.substr(eq + 1);
        has_value = true;
        name.resize(eq);
    }
    auto it = formal_.find(name);
    if (it == formal_.end()) {
        // help and h act as built-ins only when no flag of that name is registered.
        if (name == "help" || name == "h") {
            usage();
            *err = ErrHelp();
            return false;
        }
        *err = failf(Sprintf("flag provided but not defined: -%s", name));
        return false;
    }
    Flag& flag = it->second;
    // "-v false" sets v to true; "false" is then a non-flag argument and ends parsing.
    if (flag.Value->IsBoolFlag()) {
        if (has_value) {
            if (Error e = flag.Value->Set(value)) {
                *err = failf(Sprintf("invalid boolean value %q for -%s: %v", value, name, e));
                return false;
            }
        } else if (Error e = flag.Value->Set("true")) {
            *err = failf(Sprintf("invalid boolean flag %s: %v", name, e));
            return false;
        }
    } else {
        // A non-bool flag without "=" takes the next argument whatever it looks like, so "-n -5"
        // gives n the value -5.
        if (!has_value && !args_.empty()) {
            value = args_.front();
            args_.erase(args_.begin());
            has_value = true;
        }
        if (!has_value) {
            *err = failf(Sprintf("flag needs an argument: -%s", name));
            return false;
        }
        if (Error e = flag.Value->Set(value)) {
            *err = failf(Sprintf("invalid value %q for flag -%s: %v", value, name, e));
            return false;
        }
    }
    actual_[it->first] = &flag;
    return true;
}

Error FlagSet::Parse(const std::vector<std::string>& arguments) {
    // parsed_ is set before any argument is read, so it is true even after a failed parse; args_
    // keeps whatever parsing did not consume.
    parsed_ = true;
    args_ = arguments;
    for (;;) {
        Error err;
        if (parseOne(&err)) continue;
        if (!err) return Error();
        switch (errorHandling_) {
            case ExitOnError:
                // Status 0 for an error equal to ErrHelp() (-h or -help), 2 for any other; Exit
                // does not return.
                Exit(err == ErrHelp() ? 0 : 2, Output());
                break;
            case PanicOnError:
                throw Panic(err.Message());
            // ContinueOnError and any other mode hand the error back to the caller.
            default:
                break;
        }
        return err;
    }
}

namespace {

std::mutex& CommandLineMutex() {
    // Function-local statics are built on first use, so they are ready no matter which static
    // initializer reaches them first.
    static std::mutex mu;
    return mu;
}

std::vector<std::string>& CommandLineArgs() {
    static std::vector<std::string> args;  // guarded by CommandLineMutex()
    return args;
}

}  // namespace

FlagSet& CommandLine() {
    // The set is named after platform::ProgramPath() until InitCommandLine renames it with
    // argv[0], and it exits the process on a parse error.
    static FlagSet set(platform::ProgramPath(), ExitOnError);
    return set;
}

void InitCommandLine(int argc, const char* const* argv) {
    std::vector<std::string> args;
    // argv[0] is the program name, not an argument; null entries among the rest become empty
    // strings.
    if (argc > 0 && argv[0] != nullptr) platform::SetProgramArg0(argv[0]);
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    CommandLine().SetName(argc > 0 && argv[0] != nullptr ? argv[0] : "");
    // Only the stored argument list is guarded; renaming and later parsing the set happen without
    // this lock.
    std::lock_guard<std::mutex> lock(CommandLineMutex());
    CommandLineArgs() = std::move(args);
}

Error ParseCommandLine() {
    std::vector<std::string> args;
    {
        std::lock_guard<std::mutex> lock(CommandLineMutex());
        // The arguments are copied under the lock and parsed outside it, so the lock is not held
        // if Parse exits or throws.
        args = CommandLineArgs();
    }
    return CommandLine().Parse(args);
}

}  // namespace utils
