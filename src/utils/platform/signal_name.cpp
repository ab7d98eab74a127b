/*
 * Names a signal number for messages: SIGINT and SIGTERM by their macro names, any other number as
 * "signal N".
 */
#include <csignal>
#include <string>

#include "utils/platform/platform.hpp"

namespace utils::platform {

std::string SignalName(int sig) {
    switch (sig) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            // For example, 7 gives "signal 7".
            return "signal " + std::to_string(sig);
    }
}

}  // namespace utils::platform
