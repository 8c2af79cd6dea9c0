// Helpers shared by the EQ tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fwtest.h"
#include "eq/peqdriver.h"

namespace eqtest {

// Subscribes recorder to parameter of owner, informed with the parameter's
// own code (so a recorder on several parameters shows which one spoke).
inline cTarvoNetMessage Subscription(const cNetObject &owner, uint16_t parameter, const cNetObject &subscriber,
                                     uint8_t updateNow = 0)
{
    return fwtest::MakeInform(M_ADD_INFORM, owner.GetHandle(), 0, subscriber.GetHandle(), parameter, parameter, 0,
                              updateNow);
}

// The received messages other than the framework's list bookkeeping.
inline std::vector<fwtest::sReceived> Published(const fwtest::cRecordingObject &r)
{
    std::vector<fwtest::sReceived> out;
    for (const fwtest::sReceived &m : r.Received())
        if (m.method != M_ADD_DELETE_ITEM && m.method != M_OBJECT_DELETED)
            out.push_back(m);
    return out;
}

inline std::vector<uint16_t> Methods(const std::vector<fwtest::sReceived> &list)
{
    std::vector<uint16_t> out;
    for (const fwtest::sReceived &m : list)
        out.push_back(m.method);
    return out;
}

inline int32_t Long(const std::vector<uint8_t> &p, size_t at)
{
    return static_cast<int32_t>((uint32_t(p[at]) << 24) | (uint32_t(p[at + 1]) << 16) | (uint32_t(p[at + 2]) << 8) |
                                uint32_t(p[at + 3]));
}
inline uint16_t UShort(const std::vector<uint8_t> &p, size_t at) { return uint16_t((p[at] << 8) | p[at + 1]); }
inline int16_t Short(const std::vector<uint8_t> &p, size_t at) { return static_cast<int16_t>(UShort(p, at)); }

// Records the driver calls of the EQ object, in order.
class cSignalPathSpy : public cEqSignalPath {
public:
    struct sCall {
        bool level;
        uint8_t band;
        int16_t value;
        int32_t stored[5];
    };
    void BandCoefficients(uint8_t band, const int32_t stored[5]) override
    {
        sCall c{false, band, 0, {}};
        for (int k = 0; k < 5; ++k)
            c.stored[k] = stored[k];
        calls.push_back(c);
    }
    void Level(int16_t level) override { calls.push_back({true, 0, level, {}}); }
    std::vector<int16_t> Levels() const
    {
        std::vector<int16_t> out;
        for (const sCall &c : calls)
            if (c.level)
                out.push_back(c.value);
        return out;
    }
    // "L<level>" and "B<band>" per call, for order checks.
    std::string Trace() const
    {
        std::string s;
        for (const sCall &c : calls)
            s += c.level ? "L" + std::to_string(c.value) + " " : "B" + std::to_string(c.band) + " ";
        return s;
    }
    std::vector<sCall> calls;
};

} // namespace eqtest
