// libFuzzer target for the log.xml reader: the XML parse into filters, and what the loader derives
// from each filter (operator, level, sizes, the writer decisions) without creating writers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proj/log_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto cfg = proj::ParseXmlLoggerConfig(text);
    if (cfg.err) return 0;
    for (const auto& f : cfg.value.Filter) {
        (void)proj::LevelFromConfigName(f.Level);
        for (const auto& p : f.Property) {
            (void)proj::strToNumSuffix(p.Value, 1024);
            (void)proj::strToNumSuffix(p.Value, 1000);
        }
        if (f.Type == "file") {
            (void)proj::xmlToFileLogWriter("fuzz.xml", f.Property, false);
        } else if (f.Type == "console") {
            (void)proj::xmlToConsoleLogWriter("fuzz.xml", f.Property, false);
        }
    }
    return 0;
}
