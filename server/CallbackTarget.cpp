/*
 * Decides whether a callback URL may be called, and at which addresses. The allow list is split
 * once into lower-case names and networks; callbackTarget() then checks the URL's form, takes its
 * host and goes one of two ways. A host that is an address must lie in a listed network, while a
 * name must itself be listed before each address its lookup gives is put to allows(). The result
 * carries the very addresses that were checked, so the decision holds for a caller that connects
 * to those and does not look the name up again.
 */
#include "CallbackTarget.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <QUrl>
#include <algorithm>
#include <cstring>

#include "DeckRequest.h"
#include "HttpAnswers.h"

namespace vistrello::server {

namespace {

using convert::EUsage;

// Whether the first `prefix` bits of `a` and `b` are the same.
bool samePrefix(const IpAddress& a, const IpAddress& b, int prefix) {
    if (a.family != b.family) return false;
    const int whole = prefix / 8, rest = prefix % 8;
    if (std::memcmp(a.bytes.data(), b.bytes.data(), static_cast<std::size_t>(whole)) != 0)
        return false;
    // Besides saving work, this keeps the read below in bounds: a prefix of 128 gives whole = 16,
    // one past the last byte.
    if (rest == 0) return true;
    const unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

struct Range {
    const char* base;
    int prefix;
};

// Addresses a service of the machine or of its network may have, and those no host has.
constexpr Range kSpecial[] = {{"0.0.0.0", 8},    {"10.0.0.0", 8},     {"100.64.0.0", 10},
                              {"127.0.0.0", 8},  {"169.254.0.0", 16}, {"172.16.0.0", 12},
                              {"192.0.0.0", 24}, {"192.168.0.0", 16}, {"198.18.0.0", 15},
                              {"224.0.0.0", 4},  {"240.0.0.0", 4},    {"::", 128},
                              {"::1", 128},      {"64:ff9b::", 96},   {"fc00::", 7},
                              {"fe80::", 10},    {"ff00::", 8}};

}  // namespace

// `into` is written only on success, so a caller's value survives a text that is no address.
bool IpAddress::parse(const std::string& text, IpAddress& into) {
    IpAddress address;
    if (::inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET;
    } else if (::inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET6;
        static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(address.bytes.data(), kMapped, sizeof kMapped) == 0) {
            std::memmove(address.bytes.data(), address.bytes.data() + 12, 4);
            // The unused tail is zeroed so that the bytes are the same as those of the address
            // parsed from its IPv4 text.
            std::fill(address.bytes.begin() + 4, address.bytes.end(), 0);
            address.family = AF_INET;
        }
    } else {
        return false;
    }
    into = address;
    return true;
}

std::string IpAddress::text() const {
    char buffer[INET6_ADDRSTRLEN];
    ::inet_ntop(family, bytes.data(), buffer, sizeof buffer);
    return buffer;
}

bool IpAddress::special() const {
    // Parsed at the first call and kept for later ones; the initialisation of a local static is
    // run once even when several threads arrive together.
    static const std::vector<std::pair<IpAddress, int>> ranges = [] {
        std::vector<std::pair<IpAddress, int>> parsed;
        for (const Range& range : kSpecial) {
            IpAddress base;
            parse(range.base, base);
            parsed.emplace_back(base, range.prefix);
        }
        return parsed;
    }();
    return std::ranges::any_of(
        ranges, [this](const auto& range) { return samePrefix(*this, range.first, range.second); });
}

CallbackAllowList::CallbackAllowList(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        const auto slash = entry.find('/');
        IpAddress address;
        if (IpAddress::parse(entry.substr(0, slash), address)) {
            // An address without a prefix is a network of one: 32 or 128 bits must match. A mapped
            // IPv4 base has already become IPv4 in parse(), so its prefix too is at most 32.
            const int most = address.family == AF_INET ? 32 : 128;
            int prefix = most;
            if (slash != std::string::npos) {
                const std::string bits = entry.substr(slash + 1);
                prefix = bits.empty() || bits.size() > 3 ||
                                 !std::ranges::all_of(bits, [](char c) { return std::isdigit(c); })
                             ? -1
                             : std::stoi(bits);
                if (prefix < 0 || prefix > most)
                    throw EUsage("invalid network '" + entry +
                                 "' to call back: its prefix is 0 to " + std::to_string(most));
            }
            networks_.push_back({address, prefix});
            continue;
        }
        const std::string name = lowered(entry);
        // An entry with a slash whose first part is no address ends here as well: "example.com/24"
        // is refused, not taken as a name.
        const bool hostName =
            !name.empty() && name.size() <= 253 && slash == std::string::npos &&
            std::ranges::all_of(name, [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
            });
        if (!hostName)
            throw EUsage("invalid host '" + entry +
                         "' to call back: it is a name, an address or a network as 10.0.0.0/8");
        names_.push_back(name);
    }
}

bool CallbackAllowList::names(const std::string& host) const {
    return std::ranges::find(names_, lowered(host)) != names_.end();
}

bool CallbackAllowList::allows(const IpAddress& address, bool hostNamed) const {
    const bool inNetwork = std::ranges::any_of(networks_, [&](const Network& network) {
        return samePrefix(address, network.base, network.prefix);
    });
    return inNetwork || (hostNamed && !address.special());
}

CallbackTarget callbackTarget(const std::string& url, const CallbackAllowList& allow) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (url.size() > 2048 || !parsed.isValid() || (scheme != "http" && scheme != "https") ||
        parsed.host().isEmpty())
        throw EUsage("invalid callback '" + url.substr(0, 200) +
                     "': it is an http or https URL with a host");
    CallbackTarget target;
    target.url = url;
    // Fully encoded, a host with non-ASCII letters is in its ASCII form, which is what names()
    // compares and the resolver gets; the list's names admit ASCII only.
    target.host = parsed.host(QUrl::FullyEncoded).toStdString();
    target.port = parsed.port(scheme == "https" ? 443 : 80);
    const auto refused = [&](const std::string& why) {
        return EUsage("the callback's host " + target.host + " " + why +
                      ": this server calls back only the hosts and networks of its "
                      "--callback-allow");
    };
    IpAddress literal;
    if (IpAddress::parse(target.host, literal)) {
        // Passed as not named: an address in the URL is accepted only through a listed network.
        if (!allow.allows(literal, false)) throw refused("is not one it may call");
        target.addresses.push_back(literal);
        target.literal = true;
        return target;
    }
    // A name not listed is refused unlooked-up: nothing of the request reaches a resolver.
    if (!allow.names(target.host)) throw refused("is not one it may call");
    addrinfo hints{};
    // One socket type is asked for, as the resolver would otherwise give each address once for
    // every type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(target.host.c_str(), nullptr, &hints, &found) != 0 || !found)
        throw refused("cannot be looked up");
    for (const addrinfo* each = found; each; each = each->ai_next) {
        char text[INET6_ADDRSTRLEN];
        const void* raw =
            each->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(each->ai_addr)->sin_addr)
                : static_cast<const void*>(
                      &reinterpret_cast<sockaddr_in6*>(each->ai_addr)->sin6_addr);
        IpAddress address;
        // Going through text and parse() brings a looked-up address to the same form as the
        // list's, mapped IPv4 included.
        if (!::inet_ntop(each->ai_family, raw, text, sizeof text) ||
            !IpAddress::parse(text, address))
            continue;
        // One address that is not allowed refuses the whole name, even beside allowed ones;
        // skipping it would let the outcome hang on which addresses the resolver gave. The list is
        // freed first because the throw leaves the function.
        if (!allow.allows(address, true)) {
            ::freeaddrinfo(found);
            throw refused("is at " + address.text() + ", which it may not call");
        }
        if (std::ranges::find_if(target.addresses, [&](const IpAddress& known) {
                return known.text() == address.text();
            }) == target.addresses.end())
            target.addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    // The lookup may succeed and still give no address that could be read; a returned target has
    // at least one.
    if (target.addresses.empty()) throw refused("cannot be looked up");
    return target;
}

}  // namespace vistrello::server
