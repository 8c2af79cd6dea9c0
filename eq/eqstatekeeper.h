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
// The mirror of the state is guarded by mStateLock, the states Apply sends
// by mApplyLock (taken before mStateLock when both are held, and never held
// while sending).  The hooks are called on the poll thread with no lock of
// the keeper held; they must not block and must not call Apply (they post
// to their owner's thread).  They are set before the links are asked for
// and live as long as the keeper.
//
// One whole state at a time: a state sets every band, so while one is on
// its way to the EQ a later Apply only waits, replacing any state waiting
// before it, and the last echo of the one on its way sends it.  However fast
// the owner applies (Ctrl+Z held, or pressed in a loop, on a machine whose
// poll thread gets no time meanwhile), the queue holds at most one state
// and what it makes the EQ, the intermediate and the controls publish: the
// message pools cannot fill and drop the last state's publications, and the
// EQ ends with the last state applied.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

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
    // the EQ republishes them to the intermediate and to this keeper.  While
    // an earlier state's echoes are not all back, the state waits instead
    // (replacing one waiting) and is sent, on the poll thread, by the last of
    // them.  False (nothing sent, nothing waiting changed) before the EQ's
    // state has arrived, or for a band whose type is outside 0..5.  Owner
    // thread; does not block (takes mApplyLock and mStateLock briefly).
    bool Apply(const preset::sEqState &state);

    // A copy of the EQ's state as last published (display fields unset).
    // Any thread; takes mStateLock.
    preset::sEqState State() const;
    // The EQ has republished to this keeper every message an Apply sent,
    // and no applied state waits (State() holds the state last applied, or
    // later changes over it).  Set before the changed hook of the last of
    // them runs.  Any thread.
    bool Echoed() const { return mEchoesAwaited.load() == 0; }
    // The state as it was when the last echo of the applied states arrived,
    // before any later change (a knob turned once the EQ showed the state):
    // what the applied state made of the EQ.  Set before Echoed() turns
    // true; the flat state until a state has been applied.  Any thread;
    // takes mStateLock.
    preset::sEqState EchoedState() const;
    // The EQ's state has arrived.  Any thread.
    bool Linked() const { return mLinked.load(); }

private:
    // The three messages of a state, addressed to the EQ as last seen.  False
    // for a band whose type is outside 0..5.  Any thread; takes mStateLock.
    bool Compose(const preset::sEqState &state, cTarvoNetMessage (&messages)[3]) const;
    // One echo of an applied message has arrived: when it is the last one
    // of the state on its way and another waits, composes that one into
    // messages and returns true (the caller sends them, with no lock held);
    // when it is the last one awaited, keeps the state in mEchoedState.
    // Poll thread; takes mApplyLock, then mStateLock.
    bool TakeEcho(cTarvoNetMessage (&messages)[3]);
    // mEchoesAwaited from the fields it sums.  mApplyLock held.
    void PublishAwaited();

    sHooks mHooks;
    mutable std::mutex mStateLock; // guards mState, mEchoedState, mEqConnection, mEqHandle
    preset::sEqState mState;
    preset::sEqState mEchoedState;
    uint16_t mEqConnection = 0;
    uint16_t mEqHandle = kNoObject;
    std::atomic<bool> mLinked{false};
    mutable std::mutex mApplyLock; // guards mInFlight, mWaiting
    // Messages sent for an applied state that the EQ has not yet republished
    // to this keeper: a send adds, their echoes take away (poll thread).
    int mInFlight = 0;
    std::optional<preset::sEqState> mWaiting; // applied, not yet sent
    // mInFlight plus the messages of the waiting state, for Echoed() on any
    // thread; written under mApplyLock.
    std::atomic<int> mEchoesAwaited{0};
};
