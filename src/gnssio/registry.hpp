// The process-wide scheme registry and the creation of comm lines from one-line commands.
//
//   auto r = gnssio::CreateCommFromCmdLineAndConf("ntripclt://user:pass@host:2101/MOUNT/",
//                                                 R"({"useragent":"demo/1.0"})");
//   if (r.err) ...;              // the rejection in words
//   r.value->Start();
//
// The sixteen schemes ("tcp://", "tcpsvr://", ... "multichannel://") are registered before main
// by a static object in registry.cpp, the file that also holds every entry point below, so any
// program that can create a line has them. Creation never touches the network, a device or a
// file; the lines report those at Start.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gnssio/comm.hpp"
#include "utils/fmt/error.hpp"

namespace gnssio {

// A creation function: values (the command text first), an instance or an error.
using CreateFunc = std::function<utils::Result<std::any>(std::span<const std::any> values)>;
// A scheme's parser: the whole command, a line (std::shared_ptr<I_Comm>; empty = rejected) or
// an error.
using TCreateCommFromCmdLineFunc = std::function<utils::Result<std::any>(const std::string&)>;

// Deepest nesting of lines inside lines (task senders, RSA layers, NMEA getters, channels).
inline constexpr int kMaxCommNesting = 16;

class CreateFactory {
public:
    CreateFactory() = default;
    CreateFactory(const CreateFactory&) = delete;
    CreateFactory& operator=(const CreateFactory&) = delete;

    // Stores fn under name. A name registered already keeps its first function: "%s is
    // registed\n" goes to standard error and the error is name + " is registed!".
    utils::Error RegisterCreate(const std::string& name, CreateFunc fn);
    // The registered function's result; "[%s] is not registed!" for an unknown name.
    utils::Result<std::any> CreateInstance(const std::string& name,
                                           std::span<const std::any> values) const;
    // The registered names in registration order.
    std::vector<std::string> Names() const;

private:
    mutable std::shared_mutex lock_;
    std::unordered_map<std::string, std::any> beanMap;      // guarded by lock_; not used here
    std::unordered_map<std::string, CreateFunc> createMap;  // guarded by lock_
    std::vector<std::string> order_;                        // guarded by lock_
};

// The process-wide registry, holding the sixteen schemes from before main.
CreateFactory& DefaultCreateFactory();
utils::Error RegisterCreate(const std::string& name, CreateFunc fn);
utils::Result<std::any> CreateInstance(const std::string& name, std::span<const std::any> values);

// A creation function around a parser: no value gives "至少要传入一个参数", a first value that
// is not a non-empty text "命令参数非法".
CreateFunc MakeCreateCommLineFunc(TCreateCommFromCmdLineFunc parser);

// The line a command names, created by its scheme's function (the text before the first "//"
// plus "//"). Without "//": "非法的命令符"; a function that gives no line: "创建(%s)I_COMM失败";
// lines nested deeper than kMaxCommNesting: "命令嵌套超过16层".
utils::Result<std::shared_ptr<I_Comm>> CreateCommFromCmdLine(const std::string& cmd);
// As CreateCommFromCmdLine, with "/" and the configuration escaped as a URL query component
// appended when the configuration is not empty.
utils::Result<std::shared_ptr<I_Comm>> CreateCommFromCmdLineAndConf(const std::string& cmd,
                                                                    const std::string& conf);

// URL query-component escaping: letters, digits and "-._~" stay, a blank becomes "+", every
// other byte "%XX" (upper-case hex).
std::string QueryEscape(std::string_view s);

// The command as it may be shown: secrets (NTRIP passwords and authorization texts, private
// keys) of every line in it replaced by "***", and a text longer than 256 bytes cut with the
// count of bytes left out.
std::string ShowCmdLine(std::string_view cmd);

}  // namespace gnssio
