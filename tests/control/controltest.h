// Fixture for the control-object tests: the shared manual-delivery router
// (the test thread plays the poll thread) plus short ways to send, subscribe
// and tick.
#pragma once

#include <vector>

#include "tests/support/fwtest.h"

using fwtest::cRecordingObject;
using fwtest::sReceived;
using fwtest::WaitUntil;

// Waits on other threads allow for slow sanitizer runs on busy machines.
constexpr int kPatientMs = 30000;

class ControlTest : public fwtest::cManualRouterTest {
protected:
    static void Send(uint16_t destination, uint16_t source, uint16_t method,
                     const std::vector<uint8_t> &payload = {})
    {
        cTarvoNetMessage m;
        m.mDestination = destination;
        m.mSource = source;
        m.mMethod = method;
        m.SetLength(static_cast<uint16_t>(payload.size()));
        for (size_t i = 0; i < payload.size(); ++i)
            m.SetUChar(payload[i], static_cast<uint16_t>(i));
        SendNetMessage(m);
    }
    // Asks owner (as subscriber would) to inform (0, subscriber) of parameter
    // with informMethod.
    static void Subscribe(const cNetObject &owner, const cNetObject &subscriber, uint16_t parameter,
                          uint16_t informMethod, uint8_t updateNow = 0)
    {
        cTarvoNetMessage m = fwtest::MakeInform(M_ADD_INFORM, owner.GetHandle(), 0, subscriber.GetHandle(),
                                                informMethod, parameter, 0, updateNow);
        m.mSource = subscriber.GetHandle();
        SendNetMessage(m);
    }
    // One scan tick, delivered.
    void Tick()
    {
        Send(0, kNoObject, M_SCAN);
        Deliver();
    }
};

// The parameter messages (codes from 0x8000) an object received, oldest first.
inline std::vector<sReceived> Parameters(const cRecordingObject &object)
{
    std::vector<sReceived> out;
    for (const sReceived &r : object.Received())
        if (r.method >= kParameterBase)
            out.push_back(r);
    return out;
}

inline std::vector<uint8_t> Bytes(uint16_t v)
{
    return {uint8_t(v >> 8), uint8_t(v)};
}
