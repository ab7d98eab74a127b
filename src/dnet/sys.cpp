/*
 * Formats an IPv4 or IPv6 socket address as "host:port" or "[host]:port", with brackets separating
 * an IPv6 address's colons from the port's; other families give "". Both platforms' EndText build
 * on it.
 */
#include "dnet/sys.hpp"

#include "utils/fmt/fmt.hpp"

namespace dnet::sys {

std::string AddrText(const sockaddr* addr) {
    char host[INET6_ADDRSTRLEN] = {};
    if (addr->sa_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(addr);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        return utils::Sprintf("%s:%d", host, ntohs(a->sin_port));
    }
    if (addr->sa_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(addr);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        return utils::Sprintf("[%s]:%d", host, ntohs(a->sin6_port));
    }
    return {};
}

}  // namespace dnet::sys
