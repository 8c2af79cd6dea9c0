#include "eq/eqstatekeeper.h"

#include <algorithm>

#include <cstring>

#include "control/sysbuild.h"
#include "eq/eqwiring.h"
#include "platform/platform.h"
#include "eq/veskparameq.h"

static const char kUnitName[] = "eqstatekeeper";

cEqStateKeeper::cEqStateKeeper(const char *name, const char *eqName, sHooks hooks)
    : cNetObject(name, 0, 0), mHooks(std::move(hooks)), mState(preset::flatState()),
      mEchoedState(preset::flatState())
{
    if (cSystemBuilder *builder = GetSystemBuilder()) {
        RequestLinks(*builder, kKeeperLinks, kKeeperLinkCount, [this, eqName](const sLinkEnd &end) -> const char * {
            switch (end.object) {
            case eLinkObject::kStateKeeper: return GetName();
            case eLinkObject::kEqObject: return eqName;
            default: return nullptr;
            }
        });
    }
}

cEqStateKeeper::~cEqStateKeeper()
{
    // Done in the body, while the hooks, the mutex and the mirror that EntrypointMessage uses
    // still exist; the members are destroyed only after it.
    Unregister();
}

namespace {

// What Apply sends, each republished by the EQ to the keeper once:
// M_EQ_ALL_BANDS, M_EQ_LEVEL, M_EQ_BYPASS.
constexpr int kApplyMessages = 3;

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
    cTarvoNetMessage next[kApplyMessages];
    bool sendNext = false;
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
        break;
    }
    case M_EQ_LEVEL: {
        if (!PAYLOAD_COVERS(message, 2))
            return;
        std::lock_guard<std::mutex> hold(mStateLock);
        mState.level = message.GetShort(0);
        break;
    }
    case M_EQ_BYPASS: {
        if (!PAYLOAD_COVERS(message, 1))
            return;
        std::lock_guard<std::mutex> hold(mStateLock);
        mState.bypass = message.GetUChar(0) ? 1 : 0;
        break;
    }
    default:
        cNetObject::EntrypointMessage(message);
        return;
    }
    if (message.mMethod != M_EQ_BAND_SET)
        sendNext = TakeEcho(next);
    // The waiting state goes before the hooks look: Echoed() stays false.
    if (sendNext)
        for (cTarvoNetMessage &m : next)
            SendNetMessage(m);
    if (firstWholeState && mHooks.linked)
        mHooks.linked();
    if (mHooks.changed)
        mHooks.changed();
}

void cEqStateKeeper::PublishAwaited()
{
    mEchoesAwaited.store(mInFlight + (mWaiting ? kApplyMessages : 0));
}

bool cEqStateKeeper::TakeEcho(cTarvoNetMessage (&messages)[3])
{
    std::lock_guard<std::mutex> hold(mApplyLock);
    const bool awaited = mInFlight > 0 || mWaiting;
    // Never below none: an EQ's own flatten publishes these three too.
    if (mInFlight > 0)
        --mInFlight;
    bool send = false;
    if (mInFlight == 0 && mWaiting) {
        // Designed when it was applied, so it composes; the EQ is the same.
        send = Compose(*mWaiting, messages);
        mWaiting.reset();
        if (send)
            mInFlight = kApplyMessages;
    }
    if (awaited && mInFlight == 0 && !mWaiting) {
        // Before Echoed() says so: a reader that sees it sees this state.
        std::lock_guard<std::mutex> state(mStateLock);
        mEchoedState = mState;
    }
    PublishAwaited();
    return send;
}

bool cEqStateKeeper::Compose(const preset::sEqState &state, cTarvoNetMessage (&messages)[3]) const
{
    uint16_t connection = 0, handle = kNoObject;
    {
        std::lock_guard<std::mutex> hold(mStateLock);
        connection = mEqConnection;
        handle = mEqHandle;
    }
    if (handle == kNoObject)
        return false;

    cTarvoNetMessage &all = messages[0];
    all.mConnectionId = connection;
    all.mDestination = handle;
    // No source: the EQ republishes to every subscriber, this keeper too, so
    // the mirror holds what the EQ took.
    all.mSource = kNoObject;
    all.mMethod = M_EQ_ALL_BANDS;
    all.SetLength(AllBandsLength(preset::kBandCount));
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
        WriteBandRecord(all, static_cast<uint16_t>(kBandRecordSize * b), record);
    }
    all.SetUChar(state.bypass ? 1 : 0, kBandRecordSize * preset::kBandCount);

    cTarvoNetMessage &level = messages[1];
    level.mConnectionId = connection;
    level.mDestination = handle;
    level.mSource = kNoObject;
    level.mMethod = M_EQ_LEVEL;
    level.SetLength(2);
    level.SetShort(state.level, 0);

    cTarvoNetMessage &bypass = messages[2];
    bypass.mConnectionId = connection;
    bypass.mDestination = handle;
    bypass.mSource = kNoObject;
    bypass.mMethod = M_EQ_BYPASS;
    bypass.SetLength(1);
    bypass.SetUChar(state.bypass ? 1 : 0, 0);
    return true;
}

bool cEqStateKeeper::Apply(const preset::sEqState &state)
{
    if (!mLinked.load())
        return false;
    cTarvoNetMessage messages[kApplyMessages];
    if (!Compose(state, messages))
        return false;
    {
        std::lock_guard<std::mutex> hold(mApplyLock);
        if (mInFlight > 0) {
            // The one on its way sends this when its echoes are back.
            mWaiting = state;
            PublishAwaited();
            return true;
        }
        // Counted before the first is sent: its echo may arrive at once.
        mInFlight = kApplyMessages;
        PublishAwaited();
    }
    for (cTarvoNetMessage &m : messages)
        SendNetMessage(m);
    return true;
}

preset::sEqState cEqStateKeeper::State() const
{
    std::lock_guard<std::mutex> hold(mStateLock);
    return mState;
}

preset::sEqState cEqStateKeeper::EchoedState() const
{
    std::lock_guard<std::mutex> hold(mStateLock);
    return mEchoedState;
}
