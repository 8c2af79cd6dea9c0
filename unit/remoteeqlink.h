// The display's side of a link to a unit: keeps the display's links with the
// unit's EQ ("HOST/Unit Eq") alive across an unreachable or lost unit.
//
// Links that name the unit (the intermediate's eight links with the EQ) are
// taken from the system builder as they are asked for (its link filter) and
// recorded.  A look-up of the EQ's path is tried at once and then every
// kRetryMs while the unit is not linked; when it is found, every recorded
// link is handed to the builder again (with update-now where it was asked
// for, so the display takes the unit's state).  The link is "linked" only
// once the builder has made all of them and a second look-up of the path,
// sent after the last one, has been answered over the same connection: by
// then the display's objects hold the unit on their inform lists and the
// unit has taken every link (and sent what update-now asked for), so a
// change made at that moment reaches the unit.  A TCP unit is first probed
// with a plain connection from the retry thread, so a host that does not
// answer never holds the poll thread in the look-up's connect.  When the link to the unit
// ends, the state turns to kLost and the look-ups start again.  A failure
// is never a box: the owner shows the state (one message at most).
//
// Threads: construction, Start and destruction on the owner thread (the GUI
// thread); look-ups are sent from the retry thread; SeekResult runs on the
// poll thread, ConnectionFinished on the link's thread (registry lock held).
// The hook is called on those threads with no lock of this object held and
// must not block (post to the owner's thread).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/sysbuild.h"

namespace unit {

class cRemoteEqLink : public cSeekObject {
public:
    static constexpr int kRetryMs = 3000;
    // A look-up unanswered for this long is given up (its answer was lost
    // with the link, or the unit accepts connections but does not answer)
    // and tried again at the next retry; a unit never linked yet is then
    // unreachable.
    static constexpr int kAnswerWaitMs = 5000;

    enum class eState {
        kConnecting,  // never linked yet, first look-up under way
        kUnreachable, // never linked; retrying
        kLinked,
        kLost,        // was linked; retrying
    };
    using StateHook = std::function<void(eState state)>;

    // Registers under name and becomes builder's link filter for links that
    // name unitName ("HOST", "COM2").  Owner thread, before the links are
    // asked for.
    cRemoteEqLink(const char *name, const std::string &unitName, const std::string &eqName, cSystemBuilder &builder,
                  StateHook hook);
    // Clears the filter, stops the retry thread and unregisters.  Owner
    // thread; must not hold the registry lock.
    ~cRemoteEqLink() override;

    // Starts the look-ups.  Owner thread.
    void Start();

    // "HOST/Unit Eq".  Any thread.
    const std::string &EqPath() const { return mEqPath; }
    const std::string &UnitName() const { return mUnitName; }
    eState State() const { return mState.load(); }
    // Times the unit was linked (1 after the first link, 2 after one
    // reconnection ...).  Any thread.
    int LinkCount() const { return mLinkCount.load(); }
    // Links recorded for the unit.  Any thread.
    size_t RecordedLinks() const;

    // Poll thread.
    void EntrypointMessage(cTarvoNetMessage &message) override;
    void SeekResult(const char *name, uint16_t connectionId, uint16_t handle) override;
    // Link thread, registry lock held.
    void ConnectionFinished(uint16_t connectionId) override;

    static const char *StateText(eState state);

private:
    class cRetryThread;
    friend class cRetryThread;

    // The way to kLinked: the EQ sought (kFind), found and its links handed
    // to the builder (kMaking), the builder idle and the confirming look-up
    // under way (kConfirm), answered (kLinked).  Changed on the poll thread
    // and on the link thread, both under the registry lock; read anywhere.
    enum class ePhase { kFind, kMaking, kConfirm, kLinked };

    bool Filter(const sParameterLinkingItem &item);
    bool NamesUnit(const char *name) const;
    void TryLookUp(); // retry thread
    int NextWaitMs(); // retry thread: until the next try or the answer's deadline
    void Replay();    // poll thread
    void LinksMade(uint32_t generation); // builder lock held
    void SetState(eState state);
    void SetStateFrom(eState from, eState state); // only if it is still from
    static void ReplayedLinkNotFound(sParameterLinkingItem *item);

    const std::string mUnitName;
    const std::string mEqPath;
    cSystemBuilder &mBuilder;
    StateHook mHook;
    std::atomic<eState> mState{eState::kConnecting};
    std::atomic<int> mLinkCount{0};
    std::atomic<uint16_t> mUnitConnection{0xFFFF};
    std::atomic<ePhase> mPhase{ePhase::kFind};
    // Bumped by every find and by the end of the unit's connection: a
    // builder call for an earlier find does nothing.
    std::atomic<uint32_t> mGeneration{0};
    fw::cEvent mWake; // wakes the retry thread; set from any thread

    mutable std::mutex mLinksLock; // guards mLinks, mReplayed; taken under the builder lock
    std::vector<sParameterLinkingItem> mLinks;
    // Every recorded link has been handed on since the last link: a link
    // asked for now is made at once.  Set by Replay when nothing is left,
    // so a link recorded while it runs is handed on too.
    bool mReplayed = false;

    // Guards the seek object's mSeeking, mSeekName and mMessage (the retry
    // thread seeks, the poll thread answers) and mSeekStarted.  Taken after
    // the registry lock, never before it.
    std::mutex mSeekLock;
    int64_t mSeekStartedMs = 0;

    std::unique_ptr<cRetryThread> mRetry;
};

} // namespace unit
