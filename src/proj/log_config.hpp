// Reading the logging configuration file "log.xml" into writers of a SafeLogger.
//
//   <logging>
//     <filter enabled="true">
//       <tag>stdout</tag>
//       <type>console</type>
//       <level>INFO</level>
//       <property name="format">[%D %T] [%L] %M (%s)</property>
//     </filter>
//     <filter enabled="true">
//       <type>file</type>
//       <level>WARNING</level>
//       <levelmatch>EQ</levelmatch>
//       <property name="filename">log/warn.log</property>
//       <property name="maxsize">10M</property>
//       <property name="cachesize">64k</property>
//     </filter>
//   </logging>
//
// The root element may have any name. Texts of level, levelmatch and type compare exactly;
// property values are trimmed of spaces, CR and LF. Of several level/levelmatch/type/tag elements
// in one filter the last counts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/fmt/error.hpp"
#include "utils/log/log.hpp"

namespace utils {
class SafeLogger;
class LoggerConsoleWriter;
class LoggerTypeFileWriter;
}  // namespace utils

namespace proj {

struct xmlProperty {
    std::string Name;   // attribute "name"
    std::string Value;  // character data
};

struct xmlFilter {
    std::string Enabled;  // attribute "enabled"; exactly "false" disables the filter
    std::string Tag;      // read, not used
    std::string Level;
    std::string LevelOp;  // child "levelmatch"
    std::string Type;     // "console" or "file"
    std::vector<xmlProperty> Property;
};

struct xmlLoggerConfig {
    std::vector<xmlFilter> Filter;
};

// Parses a whole log.xml text; the error is the XML reader's description of the first fault.
utils::Result<xmlLoggerConfig> ParseXmlLoggerConfig(std::string_view text);

// Reads the file at path and adds one writer per usable filter to logger, in document order.
// Returns the open, read or parse error (each text ending in "\n"); problems inside filters are
// written to standard error and loading goes on.
utils::Error SafeLoggerLoadXmlConfiguration(utils::SafeLogger& logger, const std::string& path);

// One writer from a filter's properties; absent when the file filter lacks "filename". The path
// is used only in messages.
std::shared_ptr<utils::LoggerConsoleWriter> xmlToConsoleLogWriter(
    const std::string& path, const std::vector<xmlProperty>& props, bool create);
std::shared_ptr<utils::LoggerTypeFileWriter> xmlToFileLogWriter(
    const std::string& path, const std::vector<xmlProperty>& props, bool create);

// "10M" with base 1024 gives 10485760: a last character K/k, M/m or G/g (after at least one
// other character) multiplies by base, base^2 or base^3; the rest must be an optionally signed
// decimal integer, else the result is 0 with an error.
utils::Result<int64_t> strToNumSuffix(std::string_view text, int64_t base);

// The level of a configuration name ("FINEST" .. "ERROR", "CRITICAL" = 6); -1 when unknown.
utils::LogLevel LevelFromConfigName(std::string_view name);

}  // namespace proj
