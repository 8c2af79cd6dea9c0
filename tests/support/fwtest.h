// Shared helpers for the core tests.
//
//   fwtest::cRecordingSink   records every box (error reports and plain boxes)
//   fwtest::cRouterTest      fixture: recording sink + router + running poll thread
//   fwtest::cManualRouterTest fixture: recording sink + router, delivery by hand
//   fwtest::cRecordingObject a net object that records what it receives
//   fwtest::cRecordingConnectionTable  connection-table hooks that record sends
//
// Typical use:
//   class MyTest : public fwtest::cRouterTest {};
//   TEST_F(MyTest, X) { ...; SendNetMessage(m); ASSERT_TRUE(WaitForDelivery());
//                       EXPECT_NO_REPORTS(Sink()); }
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/netobjct.h"
#include "framework/regroutr.h"
#include "platform/platform.h"

namespace fwtest {

// Records every box it is given.  Thread-safe: ShowBox may run on any thread.
// While installed with Install() it is the process's box sink.
class cRecordingSink : public fw::cBoxSink {
public:
    cRecordingSink() = default;
    ~cRecordingSink() override; // uninstalls itself if installed

    void ShowBox(const fw::sBox &box) override;
    void WakeGui() override;

    void Install();   // fw::SetBoxSink(this)
    void Uninstall(); // fw::SetBoxSink(nullptr) if this one is installed

    std::vector<fw::sBox> Boxes() const;
    size_t Count() const;
    // Error reports whose formatted message equals text exactly.
    int CountMessage(const std::string &text) const;
    // Error reports whose formatted message contains part.
    int CountContaining(const std::string &part) const;
    // Number of WakeGui() calls.
    int WakeCount() const;
    void Clear();
    // All boxes, one per line, for failure messages.
    std::string Describe() const;
    // The count and the first `first` boxes only (a runaway report would
    // otherwise fill the failure message).
    std::string Describe(size_t first) const;

    // Keeps at most `limit` boxes; later ones are only counted (Count()
    // includes them) and Overflowed() turns true.  A report that repeats
    // without end, such as a link name sought again and again, then fails a
    // test instead of filling memory while the test waits.  No limit unless
    // set.
    void SetKeepLimit(size_t limit);
    bool Overflowed() const;

    // Called (outside the sink's lock) for every box after it is recorded,
    // on the thread that shows it: tests use it to hold a box open.
    void SetOnShow(std::function<void(const fw::sBox &)> hook);

private:
    mutable std::mutex mLock; // guards everything below
    std::vector<fw::sBox> mBoxes;
    int mWakes = 0;
    std::function<void(const fw::sBox &)> mOnShow;
    bool mInstalled = false;
    size_t mKeepLimit = SIZE_MAX;
    size_t mNotKept = 0; // boxes counted past mKeepLimit
};

#define EXPECT_NO_REPORTS(sink) EXPECT_EQ((sink).Count(), 0u) << (sink).Describe()
#define ASSERT_NO_REPORTS(sink) ASSERT_EQ((sink).Count(), 0u) << (sink).Describe()

// One message as received by a cRecordingObject.
struct sReceived {
    uint16_t connectionId = 0;
    uint16_t destination = 0;
    uint16_t source = 0;
    uint16_t method = 0;
    std::vector<uint8_t> payload;
};

// A net object that records every message and every scan.  Framework
// methods 6 to 9 are passed on to cNetObject after recording, so its lists
// work; other methods are only recorded.  Thread-safe accessors.
class cRecordingObject : public cNetObject {
public:
    cRecordingObject(const char *name, uint16_t numParameters = 0, uint8_t scanned = 0);
    ~cRecordingObject() override; // unregisters

    void EntrypointMessage(cTarvoNetMessage &message) override;
    void Scan() override;
    // Replies to a new subscriber with the parameter's value (a 2-byte value
    // set by SetValue), like a class with parameters does.
    void UpdateNewObject(uint16_t connectionId, uint16_t handle, uint16_t method, uint16_t sourceMethod) override;

    std::vector<sReceived> Received() const;
    size_t ReceivedCount() const;
    // Messages with that method code.
    std::vector<sReceived> ReceivedWith(uint16_t method) const;
    int ScanCount() const;
    void ClearReceived();
    void SetValue(uint16_t parameter, uint16_t value);
    // Called on the poll thread for every message, after recording.
    void SetOnMessage(std::function<void(cTarvoNetMessage &)> hook);

private:
    mutable std::mutex mLock; // guards everything below
    std::vector<sReceived> mReceived;
    int mScans = 0;
    std::vector<uint16_t> mValues;
    std::function<void(cTarvoNetMessage &)> mOnMessage;
};

// Connection-table hooks that record what is sent to links.  Thread-safe.
class cRecordingConnectionTable : public cConnectionTableHooks {
public:
    struct sSent {
        sReceived message;
        bool noRetry;
    };
    ~cRecordingConnectionTable() override; // uninstalls itself if installed
    void Install();   // SetConnectionTableHooks(this)
    void Uninstall(); // back to the default (no links)

    void SendToConnection(const cTarvoNetMessage &message) override;
    void SendToConnectionNoRetry(const cTarvoNetMessage &message) override;
    int ForwardFindMessage(cTarvoNetMessage &message) override;
    void ClearConnectionTable() override;
    void CloseAllConnections() override;
    void ReapConnections() override {}

    std::vector<sSent> Sent() const;
    std::vector<sReceived> Forwarded() const;
    void SetForwardResult(int result); // default 0 (forwarded)
    int Clears() const;
    int Closes() const;

private:
    mutable std::mutex mLock; // guards everything below
    std::vector<sSent> mSent;
    std::vector<sReceived> mForwarded;
    int mForwardResult = 0;
    int mClears = 0;
    int mCloses = 0;
    bool mInstalled = false;
};

// A message with the given header and payload bytes.
cTarvoNetMessage MakeMessage(uint16_t connectionId, uint16_t destination, uint16_t source, uint16_t method,
                             std::initializer_list<uint8_t> payload = {});
// An M_ADD_INFORM / M_REMOVE_INFORM payload.
cTarvoNetMessage MakeInform(uint16_t method, uint16_t destination, uint16_t subscriberConnection,
                            uint16_t subscriberHandle, uint16_t informMethod, uint16_t parameterCode,
                            uint8_t noRetry = 0, uint8_t updateNow = 0);
sReceived Snapshot(const cTarvoNetMessage &message);

// Polls cond every millisecond for at most timeoutMs; true once it holds.
bool WaitUntil(const std::function<bool()> &cond, int timeoutMs = 30000);

// Waits up to timeoutMs for the child process pid to end and reaps it,
// storing its wait status; true when it ended by itself.  A child still
// running then is killed (SIGKILL) and reaped, and false is returned.  A
// child's end has no descriptor to wait on, so it is polled.  Any thread.
bool WaitForChild(int pid, int timeoutMs, int &status);

// Runs step here, on the thread marked as the GUI thread.  True when it
// finished by itself; if it still blocks after limitMs, a watchdog clears
// the GUI-thread mark (which shows the waiting boxes on the watchdog's
// thread, so the test can end) and the result is false.  The mark is then
// left cleared.
bool RunWatched(const std::function<void()> &step, int limitMs);

// Fixture: installs a recording sink (no GUI thread: boxes are recorded on
// the reporting thread), creates the poll thread (and so the router) and
// starts it.  TearDown stops the thread and destroys the router; the test's
// own objects must be gone before then (declare them inside the test body).
class cRouterTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    cRecordingSink &Sink() { return mSink; }
    cRegistryRouter &Router() { return *GetRegistryRouter(); }
    // Waits (at most timeoutMs) until every queued message, and every message
    // those deliveries sent, has been delivered.  False on time-out.
    bool WaitForDelivery(int timeoutMs = 30000);

    cRecordingSink mSink;
    std::unique_ptr<cSyscallPollThread> mPollThread;
};

// Fixture without a poll thread: the test delivers with Deliver() on its own
// thread, so every step is deterministic.
class cManualRouterTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    cRecordingSink &Sink() { return mSink; }
    cRegistryRouter &Router() { return *GetRegistryRouter(); }
    // Delivers everything queued (PollMessages on the calling thread).
    void Deliver() { Router().PollMessages(); }

    cRecordingSink mSink;
};

} // namespace fwtest
