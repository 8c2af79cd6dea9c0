#include "eq/eqstatekeeper.h"

#include <algorithm>

#include <cstring>

#include "control/sysbuild.h"
#include "platform/platform.h"
#include "eq/veskparameq.h"

static const char kUnitName[] = "eqstatekeeper";

cEqStateKeeper::cEqStateKeeper(const char *name, const char *eqName, sHooks hooks)
    : cNetObject(name, 0, 0), mHooks(std::move(hooks)), mState(preset::flatState())
{
    RequestLink(eqName, M_EQ_BAND_SET, 0);
    RequestLink(eqName, M_EQ_LEVEL, 1);
    RequestLink(eqName, M_EQ_BYPASS, 1);
    RequestLink(eqName, M_EQ_ALL_BANDS, 1); // last: its answer says all links are made
}

cEqStateKeeper::~cEqStateKeeper()
{
    Unregister();
}

void cEqStateKeeper::RequestLink(const char *eqName, uint16_t parameter, uint8_t updateNow)
{
    cSystemBuilder *builder = GetSystemBuilder();
    if (!builder)
        return;
    sParameterLinkingItem item;
    item.sourceMethod = parameter;
    item.informMethod = parameter;
    std::strncpy(item.ownerName, eqName, sizeof item.ownerName - 1);
    std::strncpy(item.subscriberName, GetName(), sizeof item.subscriberName - 1);
    item.updateNow = updateNow;
    builder->AddParameterLink(item);
}

namespace {

// What Apply sends, each republished by the EQ to the keeper once:
// M_EQ_ALL_BANDS, M_EQ_LEVEL, M_EQ_BYPASS.
constexpr int kApplyMessages = 3;

// One less awaited echo, never below none (an EQ's own flatten also
// publishes these three).
void TakeEcho(std::atomic<int> &awaited)
{
    int n = awaited.load();
    while (n > 0 && !awaited.compare_exchange_weak(n, n - 1)) {
    }
}

void StoreRecord(preset::sBand &band, const sEqBand &record)
{
    band.gain = record.gain;
    band.frequency = record.frequency;
    band.q = record.q;
    band.type = record.type;
    band.style = record.style;
}

} // namespace

void cEqStateKeeper::EntrypointMessage(cTarvoNetMessage &message)
{
    bool firstWholeState = false;
    switch (message.mMethod) {
    case M_EQ_BAND_SET: {
        if (!PAYLOAD_COVERS(message, kBandSetLength))
            return;
        const uint8_t band = message.GetUChar(0);
        if (band >= preset::kBandCount) {
            REPORT("Band number out of range");
            return;
        }
        std::lock_guard<std::mutex> hold(mStateLock);
        StoreRecord(mState.bands[band], ReadBandRecord(message, 1));
        break;
    }
    case M_EQ_ALL_BANDS: {
        if (!PAYLOAD_COVERS(message, AllBandsLength(preset::kBandCount)))
            return;
        std::lock_guard<std::mutex> hold(mStateLock);
        for (uint8_t b = 0; b < preset::kBandCount; ++b)
            StoreRecord(mState.bands[b], ReadBandRecord(message, static_cast<uint16_t>(kBandRecordSize * b)));
        mState.bypass = message.GetUChar(kBandRecordSize * preset::kBandCount) ? 1 : 0;
        mEqConnection = message.mConnectionId;
        mEqHandle = message.mSource;
        firstWholeState = !mLinked.exchange(true);
        TakeEcho(mEchoesAwaited);
        break;
    }
    case M_EQ_LEVEL: {
        if (!PAYLOAD_COVERS(message, 2))
            return;
        std::lock_guard<std::mutex> hold(mStateLock);
        mState.level = message.GetShort(0);
        TakeEcho(mEchoesAwaited);
        break;
    }
    case M_EQ_BYPASS: {
        if (!PAYLOAD_COVERS(message, 1))
            return;
        std::lock_guard<std::mutex> hold(mStateLock);
        mState.bypass = message.GetUChar(0) ? 1 : 0;
        TakeEcho(mEchoesAwaited);
        break;
    }
    default:
        cNetObject::EntrypointMessage(message);
        return;
    }
    if (firstWholeState && mHooks.linked)
        mHooks.linked();
    if (mHooks.changed)
        mHooks.changed();
}

bool cEqStateKeeper::Apply(const preset::sEqState &state)
{
    uint16_t connection = 0, handle = kNoObject;
    {
        std::lock_guard<std::mutex> hold(mStateLock);
        connection = mEqConnection;
        handle = mEqHandle;
    }
    if (!mLinked.load() || handle == kNoObject)
        return false;

    cTarvoNetMessage message;
    message.mConnectionId = connection;
    message.mDestination = handle;
    // No source: the EQ republishes to every subscriber, this keeper too, so
    // the mirror holds what the EQ took.
    message.mSource = kNoObject;
    message.mMethod = M_EQ_ALL_BANDS;
    message.SetLength(AllBandsLength(preset::kBandCount));
    const preset::sEqState flat = preset::flatState();
    for (uint8_t b = 0; b < preset::kBandCount; ++b) {
        const preset::sBand &band = state.bands[b];
        peq::FixedBiquad c;
        if (!preset::designBandForEq(band, state.bypass != 0, c))
            return false;
        // A band at its flat values gets the coefficients the EQ's flatten
        // gives it, so a state set back to the flattened one is that state
        // exactly (an undo to the start).
        if (!state.bypass && band == flat.bands[b])
            std::copy(std::begin(kFlatCoefficients), std::end(kFlatCoefficients), c.begin());
        sEqBand record;
        for (size_t k = 0; k < c.size(); ++k)
            record.coefficients[k] = c[k];
        record.gain = band.gain;
        record.frequency = band.frequency;
        record.q = band.q;
        record.type = band.type;
        record.style = band.style;
        WriteBandRecord(message, static_cast<uint16_t>(kBandRecordSize * b), record);
    }
    message.SetUChar(state.bypass ? 1 : 0, kBandRecordSize * preset::kBandCount);
    // Counted before the first is sent: its echo may arrive at once.
    mEchoesAwaited.fetch_add(kApplyMessages);
    SendNetMessage(message);

    message.mMethod = M_EQ_LEVEL;
    message.SetLength(2);
    message.SetShort(state.level, 0);
    SendNetMessage(message);

    message.mMethod = M_EQ_BYPASS;
    message.SetLength(1);
    message.SetUChar(state.bypass ? 1 : 0, 0);
    SendNetMessage(message);
    return true;
}

preset::sEqState cEqStateKeeper::State() const
{
    std::lock_guard<std::mutex> hold(mStateLock);
    return mState;
}
