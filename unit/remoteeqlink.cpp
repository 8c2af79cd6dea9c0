#include "unit/remoteeqlink.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "comms/connthrd.h"
#include "platform/platform.h"

namespace unit {

namespace {

constexpr uint16_t kNoConnection = 0xFFFF;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether a TCP connection to host's service can be made within timeoutMs
// (the connection is closed again at once).  Blocks the calling thread only.
bool CanReachTcp(const std::string &host, int timeoutMs)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(TcpServicePort());
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
        address.sin_addr = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr;
        ::freeaddrinfo(found);
    }
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return false;
    bool reached = ::connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    if (!reached && errno == EINPROGRESS) {
        pollfd p{s, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        reached = ::poll(&p, 1, timeoutMs) == 1 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                  error == 0;
    }
    ::close(s);
    return reached;
}

bool IsSerialUnit(const std::string &unit)
{
    return unit.rfind("COM", 0) == 0;
}

} // namespace

class cRemoteEqLink::cRetryThread : public fw::cThread {
public:
    explicit cRetryThread(cRemoteEqLink &link) : mLink(link) {}
    ~cRetryThread() override
    {
        Terminate();
        WaitForExit();
    }
    void Terminate() override
    {
        fw::cThread::Terminate();
        mLink.mWake.Set();
    }

protected:
    int Run() override
    {
        while (!ShouldTerminate()) {
            if (mLink.State() != eState::kLinked) mLink.TryLookUp();
            mLink.mWake.Wait(mLink.NextWaitMs());
        }
        return 0;
    }

private:
    cRemoteEqLink &mLink;
};

cRemoteEqLink::cRemoteEqLink(const char *name, const std::string &unitName, const std::string &eqName,
                             cSystemBuilder &builder, StateHook hook)
    : cSeekObject(name, 0, 0), mUnitName(unitName), mEqPath(unitName + "/" + eqName), mBuilder(builder),
      mHook(std::move(hook))
{
    mBuilder.SetLinkFilter([this](const sParameterLinkingItem &item) { return Filter(item); });
}

cRemoteEqLink::~cRemoteEqLink()
{
    mBuilder.SetLinkFilter(nullptr);
    mRetry.reset();
    // After this no answer reaches SeekResult, so no builder call is asked
    // for again; then the calls still waiting are dropped.
    Unregister();
    mBuilder.DropIdleCalls();
}

void cRemoteEqLink::Start()
{
    if (mRetry) return;
    mRetry = std::make_unique<cRetryThread>(*this);
    mRetry->Start();
}

const char *cRemoteEqLink::StateText(eState state)
{
    switch (state) {
    case eState::kConnecting:
        return "connecting";
    case eState::kUnreachable:
        return "unreachable, retrying";
    case eState::kLinked:
        return "linked";
    case eState::kLost:
        return "link lost, retrying";
    }
    return "";
}

size_t cRemoteEqLink::RecordedLinks() const
{
    std::lock_guard<std::mutex> lock(mLinksLock);
    return mLinks.size();
}

bool cRemoteEqLink::NamesUnit(const char *name) const
{
    return std::strncmp(name, mUnitName.c_str(), mUnitName.size()) == 0 && name[mUnitName.size()] == '/';
}

bool cRemoteEqLink::Filter(const sParameterLinkingItem &item)
{
    // Links handed on by Replay carry its not-found handler and go through.
    if (item.notFoundHandler == &ReplayedLinkNotFound) return false;
    if (!NamesUnit(item.ownerName) && !NamesUnit(item.subscriberName)) return false;
    std::lock_guard<std::mutex> lock(mLinksLock);
    mLinks.push_back(item);
    mLinks.back().next = nullptr;
    // Asked for once the unit's links are made (a late object): the builder
    // makes it now.
    return !mReplayed;
}

void cRemoteEqLink::ReplayedLinkNotFound(sParameterLinkingItem * /*item*/)
{
    // The unit went away between its look-up and this link's: the link is
    // dropped without a report and made again on the next reconnection.
}

void cRemoteEqLink::TryLookUp()
{
    // While the builder makes the links nothing is sought; its idle call
    // wakes this thread for the confirming look-up.
    const ePhase phase = mPhase.load();
    if (phase == ePhase::kMaking || phase == ePhase::kLinked) return;
    // The look-up itself connects on the poll thread, which delivers nothing
    // while it waits: a host that does not answer is found out here first,
    // on this thread, so the display stays live while the unit is away.  The
    // confirming look-up goes over the connection the unit was found on.
    if (phase == ePhase::kFind && !IsSerialUnit(mUnitName) &&
        !CanReachTcp(mUnitName, cClientThread::kConnectTimeoutMs)) {
        if (State() == eState::kConnecting) SetState(eState::kUnreachable);
        return;
    }
    bool unanswered = false;
    {
        std::lock_guard<std::mutex> lock(mSeekLock);
        if (mSeeking && NowMs() - mSeekStartedMs >= kAnswerWaitMs) {
            mSeeking = 0;
            unanswered = true;
        }
        if (!mSeeking) {
            mSeekStartedMs = NowMs();
            Seek(mEqPath.c_str());
        }
    }
    // Connected, but no answer: the unit is treated as absent (one state, as
    // for one that refuses the connection) and sought again.  The hook is
    // called with no lock of this object held.
    if (unanswered) SetStateFrom(eState::kConnecting, eState::kUnreachable);
}

int cRemoteEqLink::NextWaitMs()
{
    std::lock_guard<std::mutex> lock(mSeekLock);
    if (!mSeeking) return kRetryMs;
    const int64_t left = mSeekStartedMs + kAnswerWaitMs - NowMs();
    return static_cast<int>(std::clamp<int64_t>(left, 1, kRetryMs));
}

void cRemoteEqLink::EntrypointMessage(cTarvoNetMessage &message)
{
    std::lock_guard<std::mutex> lock(mSeekLock);
    cSeekObject::EntrypointMessage(message);
}

void cRemoteEqLink::SeekResult(const char * /*name*/, uint16_t connectionId, uint16_t handle)
{
    const ePhase phase = mPhase.load();
    if (handle == kNoObject || connectionId == kNoConnection) {
        if (phase == ePhase::kConfirm) mPhase.store(ePhase::kFind);
        if (State() == eState::kConnecting) SetState(eState::kUnreachable);
        return;
    }
    if (phase == ePhase::kConfirm && connectionId == mUnitConnection.load()) {
        // Answered after every link of the display and of the unit: linked.
        mPhase.store(ePhase::kLinked);
        ++mLinkCount;
        SetState(eState::kLinked);
        return;
    }
    if (phase == ePhase::kMaking || phase == ePhase::kLinked) return; // no look-up is sent then
    mUnitConnection.store(connectionId);
    mPhase.store(ePhase::kMaking);
    const uint32_t generation = ++mGeneration;
    Replay();
    mBuilder.CallWhenIdle([this, generation] { LinksMade(generation); });
}

void cRemoteEqLink::LinksMade(uint32_t generation)
{
    // The unit's connection may have ended meanwhile (then it is sought
    // again from the start).
    ePhase making = ePhase::kMaking;
    if (mGeneration.load() != generation || !mPhase.compare_exchange_strong(making, ePhase::kConfirm)) return;
    mWake.Set();
}

void cRemoteEqLink::Replay()
{
    // In rounds: a link recorded while a round is handed on (an object
    // asking on the owner thread) goes in the next round.
    size_t done = 0;
    for (;;) {
        std::vector<sParameterLinkingItem> links;
        {
            std::lock_guard<std::mutex> lock(mLinksLock);
            if (done == mLinks.size()) {
                mReplayed = true;
                return;
            }
            links.assign(mLinks.begin() + static_cast<std::ptrdiff_t>(done), mLinks.end());
            done = mLinks.size();
        }
        for (sParameterLinkingItem &item : links) {
            item.notFoundHandler = &ReplayedLinkNotFound;
            item.next = nullptr;
            mBuilder.AddParameterLink(item);
        }
    }
}

void cRemoteEqLink::ConnectionFinished(uint16_t connectionId)
{
    cSeekObject::ConnectionFinished(connectionId);
    if (connectionId != mUnitConnection.load()) return;
    mUnitConnection.store(kNoConnection);
    ++mGeneration;
    const ePhase phase = mPhase.exchange(ePhase::kFind);
    {
        std::lock_guard<std::mutex> lock(mLinksLock);
        mReplayed = false;
    }
    if (phase == ePhase::kConfirm) {
        // The confirming look-up went with the connection: sought anew.
        std::lock_guard<std::mutex> lock(mSeekLock);
        mSeeking = 0;
    }
    if (phase == ePhase::kLinked) SetState(eState::kLost);
    mWake.Set();
}

void cRemoteEqLink::SetStateFrom(eState from, eState state)
{
    if (mState.compare_exchange_strong(from, state) && mHook) mHook(state);
}

void cRemoteEqLink::SetState(eState state)
{
    if (mState.exchange(state) == state) return;
    if (mHook) mHook(state);
}

} // namespace unit
