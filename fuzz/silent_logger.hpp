// The fuzz targets' process-wide logger: every line is still formatted (and so fuzzed) but never
// printed, which would only slow the search.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "utils/log/log.hpp"

namespace fuzz {

class SilentLogger final : public utils::ILogger {
public:
    void Close() override {}
    void Log(utils::LogCall, std::string_view, std::string_view, std::span<const utils::FmtArg>,
             const utils::SourceLocation&) override {}
};

// Installs the silent logger once per process; cheap on every later call.
inline void InstallSilentLogger() {
    static const bool installed = [] {
        utils::SetGlobalLogger(std::make_shared<SilentLogger>());
        return true;
    }();
    (void)installed;
}

}  // namespace fuzz
