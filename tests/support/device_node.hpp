// Device nodes for log writers to meet (POSIX systems only).
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

namespace testsupport {

// A character device at path for a log writer to meet: a node of its own (made with mknod,
// which needs root) for the device major:minor, else the system's own device of that number when
// the process cannot make nodes ("/dev/null" for 1:3, "/dev/full" for 1:7; renaming those is then
// refused by their directory's permissions as well). Empty when neither is usable.
inline std::string DeviceNode(const std::string& path, unsigned major, unsigned minor) {
    if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(major, minor)) == 0) return path;
    if (::geteuid() == 0) return {};  // root must not aim a test at the system's device node
    if (major == 1 && minor == 3) return "/dev/null";
    if (major == 1 && minor == 7) return "/dev/full";
    return {};
}

}  // namespace testsupport
