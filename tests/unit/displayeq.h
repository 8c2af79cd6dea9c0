// The display's EQ assembly for a unit, as the main window builds it in
// remote mode: the system builder, the remote link to "<where>/Unit Eq" and
// the intermediate on that EQ, in this process.  Header only: the tests that
// use it link fenwave_unit themselves.
#pragma once

#include <memory>

#include "control/sysbuild.h"
#include "eq/eqpreset.h"
#include "eq/peqmath.h"
#include "eq/veskparamint.h"
#include "framework/regroutr.h"
#include "unit/remoteeqlink.h"

namespace unittest {

struct sDisplayEq {
    // Made under the router's poll lock (the router must exist); the link
    // is started.  hook may be empty.
    sDisplayEq(const char *where, unit::cRemoteEqLink::StateHook hook)
    {
        cRegistryRouter &router = *GetRegistryRouter();
        router.MessagesPollLock();
        builder = std::make_unique<cSystemBuilder>("Global System Builder", 0, 0);
        SetSystemBuilder(builder.get());
        link = std::make_unique<unit::cRemoteEqLink>("Unit Link", where, "Unit Eq", *builder, std::move(hook));
        intermediate =
            std::make_unique<cVeskParametricEqIntermediate>("PEQ Intermediate", 4, link->EqPath().c_str());
        router.MessagesPollUnLock();
        link->Start();
    }
    // Taken down in the reverse order, before the router goes.
    ~sDisplayEq()
    {
        intermediate.reset();
        link.reset();
        SetSystemBuilder(nullptr);
        builder.reset();
    }
    sDisplayEq(const sDisplayEq &) = delete;
    sDisplayEq &operator=(const sDisplayEq &) = delete;

    // The intermediate's values of band, read under the registry lock.
    preset::sBand Band(uint8_t band)
    {
        std::lock_guard<fw::cRecursiveLock> lock(GetRegistryRouter()->RegistryLock());
        const auto &v = intermediate->BandValues(band);
        return {v.gain, v.frequency, v.q, v.type, v.style};
    }
    // A control's change of band's gain (1/256 dB), sent to the intermediate
    // as the LM... HF gain controllers do.
    void SendGain(uint8_t band, int16_t gain)
    {
        cTarvoNetMessage change;
        change.mConnectionId = 0;
        change.mDestination = intermediate->GetHandle();
        change.mSource = kNoObject;
        change.mMethod = static_cast<uint16_t>(M_PEQ_GAIN_0 + band);
        change.SetLength(2);
        change.SetUShort(peq::toOffsetBinary(gain), 0);
        SendNetMessage(change);
    }

    std::unique_ptr<cSystemBuilder> builder;
    std::unique_ptr<unit::cRemoteEqLink> link;
    std::unique_ptr<cVeskParametricEqIntermediate> intermediate;
};

} // namespace unittest
