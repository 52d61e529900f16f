#pragma once

// Where a callback may go. A deck's sender names the URL, so the server would otherwise call
// whatever it is told, its own cluster's services included: only the hosts and networks that
// --callback-allow lists are called, and a loopback, link-local or private address only when
// a network of the list holds it (a name listed is not enough: its address could change).

#include <array>
#include <string>
#include <vector>

namespace vistrello::server {

// An IPv4 (4 bytes used) or IPv6 address.
struct IpAddress {
    int family = 0;  // AF_INET or AF_INET6
    std::array<unsigned char, 16> bytes{};

    // From its text; false when it is none. An IPv4 address in IPv6 is its IPv4 one.
    static bool parse(const std::string& text, IpAddress& into);
    std::string text() const;
    // Loopback, link-local, private, shared, multicast, reserved or unspecified.
    bool special() const;
};

class CallbackAllowList {
public:
    CallbackAllowList() = default;
    // Names, addresses and CIDRs; throws convert::EUsage for one that is none of them.
    explicit CallbackAllowList(const std::vector<std::string>& entries);

    bool empty() const { return names_.empty() && networks_.empty(); }
    bool names(const std::string& host) const;
    // Whether `address` may be called, for a host the list names or not.
    bool allows(const IpAddress& address, bool hostNamed) const;

private:
    struct Network {
        IpAddress base;
        int prefix = 0;
    };
    std::vector<std::string> names_;  // lower case
    std::vector<Network> networks_;
};

struct CallbackTarget {
    std::string url;
    std::string host;  // as the URL has it, without brackets
    int port = 0;
    std::vector<IpAddress> addresses;  // what it is called at, each allowed
    bool literal = false;              // the host is an address: nothing is looked up
};

// The target of `url` as `allow` lets it be called now: a name is looked up, and every address
// it has must be allowed. Throws convert::EUsage, saying why, when it may not be called.
CallbackTarget callbackTarget(const std::string& url, const CallbackAllowList& allow);

}  // namespace vistrello::server
