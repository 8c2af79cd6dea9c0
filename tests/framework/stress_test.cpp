// Many producers against one poll thread: every message once, each producer's
// in order, handlers that send again and re-enter the registry lock, and the
// pools whole at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fwtest.h"

namespace {

constexpr int kProducers = 8;
constexpr uint32_t kPerProducer = 100000;
constexpr int kReceivers = 4;
constexpr uint16_t kData = 100; // the data method
// Producers hold back while this many pool messages are in use, as the tick
// thread does: the pools have room for what is in flight plus the echoes.
constexpr int kInFlightLimit = 1000;

struct sTally {
    std::atomic<uint32_t> next[kProducers] = {}; // next sequence number expected
    std::atomic<uint32_t> outOfOrder{0};
};

void Check(sTally &tally, const cTarvoNetMessage &m)
{
    if (m.mLength < 16) {
        ++tally.outOfOrder;
        return;
    }
    const uint8_t producer = m.GetUChar(0);
    const uint32_t seq = m.GetULong(1);
    if (producer >= kProducers || tally.next[producer].load(std::memory_order_relaxed) != seq)
        ++tally.outOfOrder;
    tally.next[producer % kProducers].store(seq + 1, std::memory_order_relaxed);
}

// Counts the echoes; they must arrive in each producer's order too.
class cEchoSink : public cNetObject {
public:
    cEchoSink() : cNetObject("echo sink", 0, 0) {}
    ~cEchoSink() override { Unregister(); }
    void EntrypointMessage(cTarvoNetMessage &m) override { Check(tally, m); }
    sTally tally;
};

class cReceiver : public cNetObject {
public:
    cReceiver(const std::string &name, cEchoSink &echo) : cNetObject(name.c_str(), 0, 0), mEcho(echo) {}
    ~cReceiver() override { Unregister(); }
    void EntrypointMessage(cTarvoNetMessage &m) override
    {
        Check(tally, m);
        // Re-enter the registry lock the delivery already holds, look the
        // echo sink up and send the message on.
        cRegistryRouter *router = GetRegistryRouter();
        std::lock_guard<fw::cRecursiveLock> again(router->RegistryLock());
        if (router->ObjectAt(mEcho.GetHandle()) != &mEcho) {
            ++tally.outOfOrder;
            return;
        }
        mOut = m;
        mOut.mDestination = mEcho.GetHandle();
        mOut.mSource = GetHandle();
        SendNetMessage(mOut);
    }
    sTally tally;

private:
    cEchoSink &mEcho;
    cTarvoNetMessage mOut;
};

class StressTest : public fwtest::cRouterTest {};

TEST_F(StressTest, EightProducersEveryMessageOnceInOrder)
{
    cEchoSink echo;
    std::vector<std::unique_ptr<cReceiver>> receivers;
    for (int i = 0; i < kReceivers; ++i)
        receivers.push_back(std::make_unique<cReceiver>("receiver " + std::to_string(i), echo));

    std::atomic<bool> producing{true};
    // Registration goes on meanwhile on another thread.
    std::atomic<int> churned{0};
    std::thread churn([&] {
        while (producing.load()) {
            fwtest::cRecordingObject passer("passer", 1, 1);
            ++churned;
            fw::SleepMs(1);
        }
    });

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            cTarvoNetMessage m;
            m.mMethod = kData;
            m.mSource = kNoObject;
            m.mDestination = receivers[p % kReceivers]->GetHandle();
            m.SetLength(16);
            m.SetUChar(static_cast<uint8_t>(p), 0);
            for (uint32_t seq = 0; seq < kPerProducer; ++seq) {
                while (GetRegistryRouter()->GetMessagesInUse() > kInFlightLimit)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                m.SetULong(seq, 1);
                SendNetMessage(m);
            }
        });
    }
    for (auto &t : producers)
        t.join();
    producing = false;
    churn.join();
    ASSERT_TRUE(WaitForDelivery(60000));

    uint32_t delivered = 0, echoed = 0;
    for (int p = 0; p < kProducers; ++p) {
        const uint32_t got = receivers[p % kReceivers]->tally.next[p];
        EXPECT_EQ(got, kPerProducer) << "producer " << p;
        EXPECT_EQ(echo.tally.next[p].load(), kPerProducer) << "echoes of producer " << p;
        delivered += got;
        echoed += echo.tally.next[p];
    }
    EXPECT_EQ(delivered, kProducers * kPerProducer);
    EXPECT_EQ(echoed, kProducers * kPerProducer);
    for (const auto &r : receivers)
        EXPECT_EQ(r->tally.outOfOrder.load(), 0u);
    EXPECT_EQ(echo.tally.outOfOrder.load(), 0u);
    EXPECT_GT(churned.load(), 0);
    EXPECT_EQ(Router().FreePoolMessages(), cTarvoNetMessagePool::kTotalCount);
    EXPECT_NO_REPORTS(Sink());
}

} // namespace
