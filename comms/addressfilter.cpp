/*
 * Parses a textual list of IPv4 networks into address and mask pairs, matches peers against them
 * and prints them back. Addresses are held in host byte order, converted at the inet_pton and
 * inet_ntop calls, so matching is plain integer arithmetic.
 */
#include "comms/addressfilter.h"

#include <arpa/inet.h>
#include <charconv>

namespace {

bool ParseDotted(const std::string &text, uint32_t &hostOrder)
{
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    hostOrder = ntohl(a.s_addr);
    return true;
}

// Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. For 24 the result
// is 0xFFFFFF00.
uint32_t MaskOf(int prefix)
{
    return prefix == 0 ? 0u : ~uint32_t{0} << (32 - prefix);
}

// Counts the leading one bits, the inverse of MaskOf: 0xFFFFFF00 gives 24.
int PrefixOf(uint32_t mask)
{
    int n = 0;
    while (n < 32 && (mask & (uint32_t{1} << (31 - n)))) ++n;
    return n;
}

} // namespace

bool cAddressFilter::Parse(const std::string &text, cAddressFilter &out, std::string &error)
{
    out = cAddressFilter();
    if (text == "any") {
        out.mAny = true;
        return true;
    }
    size_t start = 0;
    // "<=" lets an empty text, or the end after a trailing comma, make one more pass with an empty
    // entry, which is then refused.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string entry = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t slash = entry.find('/');
        const std::string host = entry.substr(0, slash);
        int prefix = 32;
        bool ok = ParseDotted(host, out.mNetworks.emplace_back().address);
        if (ok && slash != std::string::npos) {
            const char *first = entry.data() + slash + 1;
            const char *last = entry.data() + entry.size();
            auto [ptr, ec] = std::from_chars(first, last, prefix);
            // Requiring ptr to reach the end refuses "24x".
            ok = first != last && ec == std::errc() && ptr == last && prefix >= 0 && prefix <= 32;
        }
        if (!ok) {
            error = "\"" + entry + "\" is not an IPv4 address or network (A.B.C.D or A.B.C.D/N)";
            out = cAddressFilter();
            return false;
        }
        sNetwork &n = out.mNetworks.back();
        n.mask = MaskOf(prefix);
        n.address &= n.mask;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

bool cAddressFilter::Allows(uint32_t hostOrderAddress) const
{
    if (mAny) return true;
    for (const sNetwork &n : mNetworks)
        if ((hostOrderAddress & n.mask) == n.address) return true;
    return false;
}

bool cAddressFilter::Allows(const std::string &dotted) const
{
    uint32_t a = 0;
    // Text that does not parse is refused even when the filter is "any".
    return ParseDotted(dotted, a) && Allows(a);
}

std::string cAddressFilter::Text() const
{
    if (mAny) return "any";
    std::string text;
    for (const sNetwork &n : mNetworks) {
        in_addr a{};
        a.s_addr = htonl(n.address);
        char dotted[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &a, dotted, sizeof dotted);
        if (!text.empty()) text += ",";
        text += std::string(dotted) + "/" + std::to_string(PrefixOf(n.mask));
    }
    return text;
}

bool IsLoopbackAddress(const std::string &dotted)
{
    uint32_t a = 0;
    return ParseDotted(dotted, a) && (a >> 24) == 127;
}
