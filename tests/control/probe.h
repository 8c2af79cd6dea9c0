// Test helpers for the control objects: a net object that records what it
// receives, a box sink that records reports, and a fixture that owns a router
// whose poll role is played by the test thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/netobjct.h"
#include "framework/regroutr.h"
#include "platform/platform.h"

struct sReceived {
    uint16_t connectionId = 0;
    uint16_t destination = 0;
    uint16_t source = 0;
    uint16_t method = 0;
    std::vector<uint8_t> payload;
};

// Records every message it receives (any thread may read the record through
// Received()); hands the framework's list methods on to cNetObject.
class cProbe : public cNetObject {
public:
    explicit cProbe(const char *name, uint16_t numParameters = 1, std::vector<std::string> *log = nullptr)
        : cNetObject(name, numParameters, 0), mLog(log)
    {
    }
    ~cProbe() override { Unregister(); }

    void EntrypointMessage(cTarvoNetMessage &message) override
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            sReceived r;
            r.connectionId = message.mConnectionId;
            r.destination = message.mDestination;
            r.source = message.mSource;
            r.method = message.mMethod;
            r.payload.assign(message.GetDataPointer(0), message.GetDataPointer(0) + message.mLength);
            mReceived.push_back(r);
            if (mLog != nullptr)
                mLog->push_back(std::string(GetName()) + ":" + std::to_string(message.mMethod));
        }
        if (message.mMethod >= M_ADD_INFORM && message.mMethod <= M_OBJECT_DELETED)
            cNetObject::EntrypointMessage(message);
    }
    void UpdateNewObject(uint16_t, uint16_t, uint16_t, uint16_t) override {}

    std::vector<sReceived> Received() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mReceived;
    }
    // The messages with this method code, oldest first.
    std::vector<sReceived> Received(uint16_t method) const
    {
        std::vector<sReceived> out;
        for (const sReceived &r : Received())
            if (r.method == method)
                out.push_back(r);
        return out;
    }
    // Messages with a parameter code (0x8000 and up).
    std::vector<sReceived> Parameters() const
    {
        std::vector<sReceived> out;
        for (const sReceived &r : Received())
            if (r.method >= kParameterBase)
                out.push_back(r);
        return out;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mReceived.clear();
    }

private:
    mutable std::mutex mLock; // guards mReceived and the log
    std::vector<sReceived> mReceived;
    std::vector<std::string> *mLog;
};

// Polls done() every millisecond for up to 30 s; returns its last answer.
inline bool WaitUntil(const std::function<bool()> &done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        fw::SleepMs(1);
    return done();
}

struct sReport {
    std::string message;
    std::string unit;
};

// Records error reports.  OnReport, when set, runs on the reporting thread
// after the report is recorded (no lock of the sink held).
class cReportSink : public fw::cBoxSink {
public:
    void ShowBox(const fw::sBox &box) override
    {
        std::function<void(const sReport &)> hook;
        sReport r{box.message, box.unit};
        {
            std::lock_guard<std::mutex> guard(mLock);
            mReports.push_back(r);
            hook = OnReport;
        }
        if (hook)
            hook(r);
    }
    std::vector<sReport> Reports() const
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mReports;
    }
    int Count(const std::string &message) const
    {
        int n = 0;
        for (const sReport &r : Reports())
            n += r.message == message ? 1 : 0;
        return n;
    }
    std::function<void(const sReport &)> OnReport; // set before reports arrive

private:
    mutable std::mutex mLock; // guards mReports
    std::vector<sReport> mReports;
};

// A router with no poll thread: the test thread delivers with Deliver().
class RouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fw::SetBoxSink(&mSink);
        CreateRegistryRouter();
        ASSERT_NE(GetRegistryRouter(), nullptr);
    }
    void TearDown() override
    {
        DestroyRegistryRouter();
        fw::SetBoxSink(nullptr);
    }

    static cRegistryRouter &Router() { return *GetRegistryRouter(); }
    // Delivers everything queued, including what handlers send meanwhile.
    static void Deliver() { Router().PollMessages(); }
    static void Send(uint16_t destination, uint16_t source, uint16_t method,
                     const std::vector<uint8_t> &payload = {}, uint16_t connectionId = 0)
    {
        cTarvoNetMessage m;
        m.mConnectionId = connectionId;
        m.mDestination = destination;
        m.mSource = source;
        m.mMethod = method;
        m.SetLength(static_cast<uint16_t>(payload.size()));
        for (size_t i = 0; i < payload.size(); ++i)
            m.SetUChar(payload[i], static_cast<uint16_t>(i));
        SendNetMessage(m);
    }
    // Subscribes (0, subscriber) to owner's parameter with inform method.
    static void Subscribe(const cNetObject &owner, const cNetObject &subscriber, uint16_t parameter,
                          uint16_t informMethod, uint8_t updateNow = 0)
    {
        const uint16_t h = subscriber.GetHandle();
        Send(owner.GetHandle(), h, M_ADD_INFORM,
             {0, 0, uint8_t(h >> 8), uint8_t(h), uint8_t(informMethod >> 8), uint8_t(informMethod),
              uint8_t(parameter >> 8), uint8_t(parameter), 0, updateNow});
    }
    static void Tick()
    {
        Send(0, kNoObject, M_SCAN);
        Deliver();
    }

    cReportSink mSink;
};
