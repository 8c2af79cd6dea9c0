// The EQ state keeper: a small net object that follows an EQ object's state
// through the EQ's own parameters and sets a whole state through the same
// messages the EQ publishes after a flatten, so that the EQ, the
// intermediate, the controls and the graph take it as one.  A program that
// saves the EQ's state (the display, a unit) reads it here and restores it
// here.
//
// Threads
// -------
// Owner thread (the GUI or main thread): construction, destruction, Apply.
// Poll thread: EntrypointMessage, and the hooks it calls.
// Any thread: State, Linked.
//
// The mirror of the state is guarded by mStateLock.  The hooks are called on
// the poll thread with no lock of the keeper held; they must not block and
// must not call Apply (they post to their owner's thread).  They are set
// before the links are asked for and live as long as the keeper.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "framework/netobjct.h"
#include "eq/eqpreset.h"

class cEqStateKeeper : public cNetObject {
public:
    struct sHooks {
        // The state changed (any of bands, level, bypass).
        std::function<void()> changed;
        // The EQ's whole state has arrived for the first time: the keeper's
        // links are made, and every link asked for before them.
        std::function<void()> linked;
    };

    // Registers under name and asks the system builder to link the EQ object
    // eqName's band, level, bypass and all-bands parameters to this object
    // (the all-bands link last, with update-now).  Owner thread; takes the
    // builder lock.  Without a system builder nothing is linked.
    cEqStateKeeper(const char *name, const char *eqName, sHooks hooks);
    // Unregisters first: once it returns, no hook runs.  Owner thread.
    ~cEqStateKeeper() override;

    // M_EQ_BAND_SET, M_EQ_ALL_BANDS, M_EQ_LEVEL, M_EQ_BYPASS from the EQ.
    // Poll thread, registry lock held.
    void EntrypointMessage(cTarvoNetMessage &message) override;

    // Sends the state to the EQ as M_EQ_ALL_BANDS (each band designed, or
    // its bypass design while bypass is set; a band at its flat values gets
    // the flatten's kFlatCoefficients), M_EQ_LEVEL and M_EQ_BYPASS;
    // the EQ republishes them to the intermediate and to this keeper.  False
    // (nothing sent) before the EQ's state has arrived, or for a band whose
    // type is outside 0..5.  Owner thread; does not block.
    bool Apply(const preset::sEqState &state);

    // A copy of the EQ's state as last published (display fields unset).
    // Any thread; takes mStateLock.
    preset::sEqState State() const;
    // The EQ has republished to this keeper every message an Apply sent
    // (State() holds the applied state, or later changes over it).  Set
    // before the changed hook of the last of them runs.  Any thread.
    bool Echoed() const { return mEchoesAwaited.load() == 0; }
    // The EQ's state has arrived.  Any thread.
    bool Linked() const { return mLinked.load(); }

private:
    void RequestLink(const char *eqName, uint16_t parameter, uint8_t updateNow);

    sHooks mHooks;
    mutable std::mutex mStateLock; // guards mState, mEqConnection, mEqHandle
    preset::sEqState mState;
    uint16_t mEqConnection = 0;
    uint16_t mEqHandle = kNoObject;
    std::atomic<bool> mLinked{false};
    // Messages an Apply sent that the EQ has not yet republished to this
    // keeper: Apply adds (owner thread), their echoes take away (poll thread).
    std::atomic<int> mEchoesAwaited{0};
};
