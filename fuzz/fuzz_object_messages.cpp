// Messages with any method and payload handed to every object of the
// assembled core: the system builder, the EQ object, the intermediate, the
// graph's net object, the state keeper, the eight continuous controllers,
// the Flatten switch, the spectrum receiver (a unit's compact pictures) and
// the router's own entry point.  The system is built afresh for each
// input (no poll thread: this thread delivers), the links are made, then
// each record of the input is handed to its object as the poll thread
// would, under the registry lock, with a payload buffer exactly as long as
// the message, so a handler that reads past the end of a short message
// reads past the end of an allocation.  What the handlers send is delivered
// too, a bounded number of times (objects may keep informing each other).
//
// Input: records of
//   target   1 byte: which object (index into the table below, modulo)
//   method   2 bytes, big-endian
//   source   1 byte: 0 the router, 1 no object (0xFFFF), else an object's handle
//   link     1 byte: the connection id, modulo 16 (0 mostly: local)
//   length   1 byte, then that many payload bytes (fewer at the input's end)
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "control/contctrl.h"
#include "control/switch.h"
#include "control/sysbuild.h"
#include "eq/eqstatekeeper.h"
#include "eq/eqwiring.h"
#include "eq/peqcurve.h"
#include "eq/peqdriver.h"
#include "eq/peqgraph.h"
#include "eq/veskparameq.h"
#include "eq/spectrumreceiver.h"
#include "eq/veskparamint.h"
#include "framework/regroutr.h"
#include "fuzz/fuzzsink.h"
#include "platform/platform.h"

namespace {

constexpr int kBands = 4;
constexpr int kDeliveriesPerStep = 4096;
constexpr uint16_t kNoObjectHandle = 0xFFFF;

class cFuzzControlDrv : public cContinuousControllerDriver {
public:
    explicit cFuzzControlDrv(const char *name) : cContinuousControllerDriver(name, 0, 0xFFFF) {}
    ~cFuzzControlDrv() override { DeleteNetObject(); }
    uint8_t IsTouched() override { return mTouched; }
    uint16_t GetValue() override { return mValue; }
    void SetValue(uint16_t value) override { mValue = value; }

private:
    uint16_t mValue = 0x8000;
    uint8_t mTouched = 0;
};

class cFuzzSwitchDrv : public cSwitchBaseDriver {
public:
    explicit cFuzzSwitchDrv(const char *name) : cSwitchBaseDriver(name) {}
    ~cFuzzSwitchDrv() override { DeleteNetObject(); }
    uint8_t GetState() override { return mState; }
    void SetState(uint8_t state) override { mState = state; }

private:
    uint8_t mState = 0;
};

const char *const kControlNames[] = {"LF Gain", "LM Gain", "HM Gain", "HF Gain",
                                     "LF Freq", "LM Freq", "HM Freq", "HF Freq"};

// The object system as the main window builds it, without the widgets.
struct sCore {
    std::unique_ptr<cSystemBuilder> builder;
    std::unique_ptr<cParametricEQDriver> driver;
    std::unique_ptr<cVeskParametricEqIntermediate> intermediate;
    std::unique_ptr<cPEQCurveModel> model;
    std::unique_ptr<cPEQGraphNetObject> graph;
    std::unique_ptr<cEqStateKeeper> keeper;
    std::unique_ptr<cSpectrumReceiver> spectrum;
    std::vector<std::unique_ptr<cFuzzControlDrv>> controls;
    std::unique_ptr<cFuzzSwitchDrv> flatten;

    sCore()
    {
        builder = std::make_unique<cSystemBuilder>("Global System Builder", 0, 0);
        SetSystemBuilder(builder.get());
        driver = std::make_unique<cParametricEQDriver>("Dummy Eq Driver", kBands, 0, 0, 0, 0);
        intermediate = std::make_unique<cVeskParametricEqIntermediate>("PEQ Intermediate", kBands, "Dummy Eq Driver");
        model = std::make_unique<cPEQCurveModel>(kBands, 320, 125, 10, 3, 6);
        graph = std::make_unique<cPEQGraphNetObject>(*model, "Graph Display");
        keeper = std::make_unique<cEqStateKeeper>("Eq State Keeper", "Dummy Eq Driver", cEqStateKeeper::sHooks{});
        for (const char *name : kControlNames)
            controls.push_back(std::make_unique<cFuzzControlDrv>(name));
        flatten = std::make_unique<cFuzzSwitchDrv>("Flatten");
        spectrum = std::make_unique<cSpectrumReceiver>("Spectrum Display", nullptr);
        // The window's links, from the wiring table.
        RequestLinks(*builder, kPanelLinks, kPanelLinkCount, [](const sLinkEnd &end) -> const char * {
            switch (end.object) {
            case eLinkObject::kGainRotary: return kControlNames[end.band % kBands];
            case eLinkObject::kFreqRotary: return kControlNames[kBands + end.band % kBands];
            case eLinkObject::kIntermediate: return "PEQ Intermediate";
            case eLinkObject::kFlattenSwitch: return "Flatten";
            case eLinkObject::kGraph: return "Graph Display";
            case eLinkObject::kEqObject: return "Dummy Eq Driver";
            case eLinkObject::kStateKeeper: return "Eq State Keeper";
            }
            return nullptr;
        });
    }
    ~sCore()
    {
        spectrum.reset();
        flatten.reset();
        controls.clear();
        keeper.reset();
        graph.reset();
        model.reset();
        intermediate.reset();
        driver.reset();
        SetSystemBuilder(nullptr);
        builder.reset();
    }
    // Handles of every object, in a fixed order, and 0 for the router.
    std::vector<uint16_t> Targets() const
    {
        std::vector<uint16_t> handles = {0,
                                         builder->GetHandle(),
                                         driver->GetEQ()->GetHandle(),
                                         intermediate->GetHandle(),
                                         graph->GetHandle(),
                                         keeper->GetHandle(),
                                         flatten->GetSwitchObject()->GetHandle(),
                                         spectrum->GetHandle()};
        for (const auto &control : controls)
            handles.push_back(control->GetController()->GetHandle());
        return handles;
    }
};

cRegistryRouter &Router()
{
    static cRegistryRouter *router = [] {
        fuzzsink::Install();
        fw::SetTraceSink([](const std::string &) {}); // the registry printout
        CreateRegistryRouter();
        return GetRegistryRouter();
    }();
    return *router;
}

void Deliver(cRegistryRouter &router)
{
    router.PollMessages(kDeliveriesPerStep);
}

// Hands one message to the object with that handle (0: the router's entry
// point) as delivery does: under the registry lock.
void HandTo(cRegistryRouter &router, uint16_t handle, cTarvoNetMessage &message)
{
    std::lock_guard<fw::cRecursiveLock> lock(router.RegistryLock());
    if (handle == 0)
        router.EntrypointMessage(message);
    else if (cNetObject *object = router.ObjectAt(handle))
        object->EntrypointMessage(message);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    cRegistryRouter &router = Router();
    {
        sCore core;
        Deliver(router); // the links are made
        const std::vector<uint16_t> targets = core.Targets();
        size_t at = 0;
        while (size - at >= 6) {
            const uint16_t handle = targets[data[at] % targets.size()];
            const uint16_t method = static_cast<uint16_t>((data[at + 1] << 8) | data[at + 2]);
            const uint8_t source = data[at + 3];
            const uint16_t link = data[at + 4] % 16;
            size_t length = data[at + 5];
            at += 6;
            if (length > size - at)
                length = size - at;
            // Exactly length bytes: nothing behind the payload to read.
            cTarvoNetMessage message(static_cast<uint16_t>(length));
            message.SetLength(static_cast<uint16_t>(length));
            if (length)
                std::memcpy(message.GetDataPointer(0), data + at, length);
            at += length;
            message.mConnectionId = link;
            message.mDestination = handle;
            message.mSource = source == 0 ? 0 : source == 1 ? kNoObjectHandle : targets[source % targets.size()];
            message.mMethod = method;
            HandTo(router, handle, message);
            Deliver(router);
        }
    }
    // The objects are gone: whatever they still had queued is dropped.
    while (router.PollMessages(kDeliveriesPerStep) != 0) {
    }
    return 0;
}
