// The stereo plugin as a JACK client: jalv (console) hosts it on a dummy
// jackd of the test's own; a player's tone through it, recorded by a third
// client, has the gain of the response within 0.01 dB on both channels.
#include <gtest/gtest.h>

#include <jack/jack.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "audio/fileprocess.h"
#include "tests/audio/audiotest.h"
#include "eq/eqpreset.h"
#include "tests/support/fwtest.h"
#include "tests/audio/jacktest.h"
#include "tests/lv2/lv2test.h"

using namespace lv2test;

namespace {

constexpr int kRate = 48000;
constexpr int kJoinMs = 20000;

bool HasPort(jack_client_t *client, const std::string &name)
{
    return jack_port_by_name(client, name.c_str()) != nullptr;
}

// Connects from to to, retrying while the owner of either is still being
// activated; true once they are connected (EEXIST: already connected).
bool Connect(jack_client_t *client, const std::string &from, const std::string &to)
{
    return fwtest::WaitUntil(
        [&] {
            const int rc = jack_connect(client, from.c_str(), to.c_str());
            return rc == 0 || rc == EEXIST;
        },
        kJoinMs);
}

TEST(Lv2Jalv, ToneThroughThePluginHasTheResponsesGain)
{
    jacktest::cJackServer server(kRate, 256);
    ASSERT_TRUE(server.Start()) << ReadText(server.Log());
    char folder[] = "/tmp/fenwave-jalv-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string log = std::string(folder) + "/jalv.log";

    const sEqCase setting = {"jalv",
                             {{1, 100, 5, 2.41, 0}, {0, 1000, 7.5, 1.2, 1}, {3, 3000, 0, 1, 0}, {5, 60, 0, 2.41, 0}},
                             -2,
                             true};
    std::vector<std::string> args = {"jalv", "-x", "-n", "fwjalv"};
    for (const auto &[symbol, value] : Controls(setting))
        args.insert(args.end(), {"-c", symbol + "=" + value});
    args.push_back("https://fenwave.example.org/plugins/eq4#stereo");
    cChild jalv;
    ASSERT_TRUE(jalv.Start(args, {{"LV2_PATH", BundleParent()}, {"JACK_NO_START_SERVER", "1"}}, log, true));

    const audio::sEqSettings settings = audio::SettingsFromState(preset::readPreset(PresetText(setting)).state);
    for (double f : {1000.0, 120.0, 5000.0}) {
        SCOPED_TRACE(f);
        auto player = std::make_unique<jacktest::cPlayer>("player", 2, f, 0.2);
        auto recorder = std::make_unique<jacktest::cRecorder>("recorder", 2, 10 * kRate);
        ASSERT_TRUE(player->Ok() && recorder->Ok());
        ASSERT_TRUE(fwtest::WaitUntil([&] { return HasPort(player->Client(), "fwjalv:out_r"); }, kJoinMs))
            << ReadText(log);
        // jalv registers its ports before it activates its client, and JACK
        // refuses to connect the ports of a client that is not active yet.
        for (int c = 0; c < 2; ++c) {
            const std::string side = c ? "r" : "l";
            ASSERT_TRUE(Connect(player->Client(), player->Port(c), "fwjalv:in_" + side)) << ReadText(log);
            ASSERT_TRUE(Connect(player->Client(), "fwjalv:out_" + side, recorder->Port(c))) << ReadText(log);
        }
        // A quarter second settles the filters; then a quarter second
        // without a gap (a busy machine may drop a cycle now and then).
        ASSERT_TRUE(fwtest::WaitUntil([&] { return recorder->Cycles() > 0; }, kJoinMs));
        const uint32_t settled = recorder->Origin() + kRate / 4;
        const uint32_t length = kRate / 4;
        const double expectedDb = audiotest::ToDb(audiotest::ModelGain(settings, f));
        // A cycle that jalv or the player misses on a busy machine breaks
        // the tone inside a window the recorder took whole: each channel's
        // level counts when one of three windows, one after another, has it
        // (a wrong gain misses in all of them).
        for (int c = 0; c < 2; ++c) {
            uint32_t from = settled;
            std::string measured;
            bool near = false;
            for (int window = 0; window < 3 && !near; ++window) {
                std::vector<double> y;
                ASSERT_TRUE(fwtest::WaitUntil(
                    [&] {
                        for (uint32_t t = from + static_cast<uint32_t>(y.size());
                             int32_t(recorder->RecordedUntil() - t) > 0 && y.size() < length; ++t) {
                            float v = 0;
                            if (!recorder->At(c, t, v)) {
                                y.clear();
                                from = t + 1;
                                continue;
                            }
                            y.push_back(v);
                        }
                        return y.size() == length;
                    },
                    kJoinMs));
                const double a = audiotest::FitAmplitude(y.data(), static_cast<int>(y.size()), f, kRate, from);
                const double db = audiotest::ToDb(a / 0.2);
                measured += " " + std::to_string(db);
                near = std::abs(db - expectedDb) <= 0.01;
                from += length;
            }
            EXPECT_TRUE(near) << "channel " << c << ": expected " << expectedDb << " dB, measured" << measured;
        }
        EXPECT_GT(std::abs(expectedDb), 0.5); // the EQ is heard at each tone
    }
    EXPECT_TRUE(jalv.Running()) << ReadText(log);
    jalv.Stop();
    server.Stop();
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

} // namespace
