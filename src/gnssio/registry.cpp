#include "gnssio/registry.hpp"

#include <cstdio>
#include <mutex>

#include "gnssio/schemes.hpp"
#include "utils/fmt/fmt.hpp"

namespace gnssio {

utils::Error CreateFactory::RegisterCreate(const std::string& name, CreateFunc fn) {
    std::unique_lock lk(lock_);
    if (createMap.count(name) != 0) {
        std::fprintf(stderr, "%s is registed\n", name.c_str());
        return utils::Error(name + " is registed!");
    }
    createMap.emplace(name, std::move(fn));
    order_.push_back(name);
    return {};
}

utils::Result<std::any> CreateFactory::CreateInstance(const std::string& name,
                                                      std::span<const std::any> values) const {
    CreateFunc fn;
    {
        std::shared_lock lk(lock_);
        const auto it = createMap.find(name);
        if (it == createMap.end()) return {{}, utils::Errorf("[%s] is not registed!", name)};
        fn = it->second;
    }
    // Called without the lock: the functions of the nesting schemes come back here.
    return fn(values);
}

std::vector<std::string> CreateFactory::Names() const {
    std::shared_lock lk(lock_);
    return order_;
}

CreateFactory& DefaultCreateFactory() {
    // Never destroyed: lines may be created from threads that outlive static destruction.
    static CreateFactory* const factory = new CreateFactory();
    return *factory;
}

namespace {
// Fills the registry before main. It lives in the file of every creation entry point, so no
// program that can create a line can link without it.
const bool g_registered = [] {
    detail::RegisterCommSchemes(DefaultCreateFactory());
    return true;
}();
}  // namespace

utils::Error RegisterCreate(const std::string& name, CreateFunc fn) {
    return DefaultCreateFactory().RegisterCreate(name, std::move(fn));
}

utils::Result<std::any> CreateInstance(const std::string& name, std::span<const std::any> values) {
    return DefaultCreateFactory().CreateInstance(name, values);
}

CreateFunc MakeCreateCommLineFunc(TCreateCommFromCmdLineFunc parser) {
    return
        [parser = std::move(parser)](std::span<const std::any> values) -> utils::Result<std::any> {
            if (values.empty()) return {{}, utils::Error("至少要传入一个参数")};
            const auto* cmd = std::any_cast<std::string>(&values[0]);
            if (cmd == nullptr || cmd->empty()) return {{}, utils::Error("命令参数非法")};
            return parser(*cmd);
        };
}

namespace {
thread_local int t_nesting = 0;

struct NestingGuard {
    NestingGuard() { ++t_nesting; }
    ~NestingGuard() { --t_nesting; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};
}  // namespace

utils::Result<std::shared_ptr<I_Comm>> CreateCommFromCmdLine(const std::string& cmd) {
    (void)g_registered;
    const auto sep = cmd.find("//");
    if (sep == std::string::npos) return {nullptr, utils::Error("非法的命令符")};
    if (t_nesting >= kMaxCommNesting)
        return {nullptr, utils::Error(std::string(detail::kNestingErr))};
    NestingGuard guard;
    const std::any values[] = {cmd};
    auto r = CreateInstance(cmd.substr(0, sep) + "//", values);
    if (r.err) return {nullptr, std::move(r.err)};
    // A function that gives nothing has failed too, even when it said no word about it.
    const auto* line = std::any_cast<std::shared_ptr<I_Comm>>(&r.value);
    if (line == nullptr || !*line) {
        return {nullptr, utils::Errorf("创建(%s)I_COMM失败", ShowCmdLine(cmd))};
    }
    return {*line, {}};
}

utils::Result<std::shared_ptr<I_Comm>> CreateCommFromCmdLineAndConf(const std::string& cmd,
                                                                    const std::string& conf) {
    if (conf.empty()) return CreateCommFromCmdLine(cmd);
    return CreateCommFromCmdLine(cmd + "/" + QueryEscape(conf));
}

std::string QueryEscape(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace gnssio
