// Which peer addresses a listening socket serves: a list of IPv4 networks in
// CIDR form ("192.168.1.0/24,10.0.0.7"), or every address ("any").
// Pure: no state beyond the list, no reports; any thread once built.
//
// The link protocol has no authentication, so this only narrows who can
// reach the unit on a trusted network: it does nothing against a peer that
// can send from an allowed address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class cAddressFilter {
public:
    struct sNetwork {
        uint32_t address = 0; // host byte order, already masked
        uint32_t mask = 0;    // host byte order
    };

    // An empty filter allows nothing; AllowsAny() is false.
    cAddressFilter() = default;

    // Reads "any" or a comma-separated list of "A.B.C.D[/N]" (N 0 to 32; no
    // "/N": a single host).  False, with error naming the bad entry, when an
    // entry is not of that form or the list is empty.
    static bool Parse(const std::string &text, cAddressFilter &out, std::string &error);

    // True when the dotted address or the address in host byte order is
    // allowed.
    bool Allows(uint32_t hostOrderAddress) const;
    bool Allows(const std::string &dotted) const;

    bool AllowsAny() const { return mAny; }
    bool Empty() const { return !mAny && mNetworks.empty(); }
    const std::vector<sNetwork> &Networks() const { return mNetworks; }
    // The list as it would be given on the command line ("any" or the
    // networks, each with its prefix length).
    std::string Text() const;

private:
    bool mAny = false;
    std::vector<sNetwork> mNetworks;
};

// True for 127.0.0.0/8 (dotted form); false for anything else, names included.
bool IsLoopbackAddress(const std::string &dotted);
