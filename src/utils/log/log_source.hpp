// The `Source` text of a log record, derived from the caller's SourceLocation.
//
// Form: "<module path>/<namespace>.<Type>.<Func>:<line>", the C++ counterpart of a Go function
// name qualified by its import path:
//   src/gnss/rtcm3.cpp, "void gnss::GnssRtcmAnalyzer::onRecvBuffer(const uint8_t*, size_t)",
//   line 12  ->  "gnss/gnss.GnssRtcmAnalyzer.onRecvBuffer:12"
// The module path is the directory of the source file relative to the project root, without a
// leading "src/" (the whole directory for files outside the project). The function part is the
// qualified name with "::" written as ".", without return type, parameters, qualifiers and
// template arguments of the signature ("[with T = ...]"); anonymous namespaces are left out and a
// lambda appears as "lambda" after its enclosing function ("main.lambda"). The part after the last
// "/" (the %s code) is therefore "namespace.Type.Func:line".
#pragma once

#include <string>
#include <string_view>

#include "utils/log/log.hpp"

namespace utils {

// Appends the Source text of loc to out; appends nothing when loc names no function.
void AppendLogSource(std::string& out, const SourceLocation& loc);
std::string LogSourceText(const SourceLocation& loc);

// The function part alone ("gnss.GnssRtcmAnalyzer.onRecvBuffer") of a compiler-provided
// function name.
std::string LogQualifiedFunction(std::string_view function_name);
// The module path of a source file name ("gnss" for <root>/src/gnss/rtcm3.cpp).
std::string LogModulePath(std::string_view file_name);

}  // namespace utils
