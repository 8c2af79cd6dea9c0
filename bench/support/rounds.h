// Interleaved rounds for the benchmarks: every case runs once per round, the
// case order rotated from round to round, so a change in the machine's load
// falls on all cases alike.  Each figure is judged on its median over the
// rounds and printed with its spread (lowest and highest round); a target
// line reads MISSED when the figure is absent or has fewer than kMinRounds
// rounds behind it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rounds {

constexpr int kMinRounds = 5;

struct sSpread {
    double median = 0, low = 0, high = 0;
    size_t rounds = 0;
};

inline std::optional<sSpread> Spread(std::vector<double> v)
{
    if (v.empty())
        return std::nullopt;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    sSpread s;
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.low = v.front();
    s.high = v.back();
    s.rounds = n;
    return s;
}

// "12.34 [11.02 .. 14.20] over 5 rounds", or "missing".
inline std::string Show(const std::optional<sSpread> &s, double scale = 1)
{
    if (!s)
        return "missing";
    char text[96];
    std::snprintf(text, sizeof text, "%.2f [%.2f .. %.2f] over %zu rounds", s->median * scale, s->low * scale,
                  s->high * scale, s->rounds);
    return text;
}

// Prints one target line ("<=" or ">=" limit on the median); true when met.
inline bool Target(const char *what, const std::optional<sSpread> &s, const char *op, double limit)
{
    bool ok = false;
    if (s && s->rounds >= static_cast<size_t>(kMinRounds))
        ok = op[0] == '>' ? s->median >= limit : s->median <= limit;
    std::printf("  target: %-48s %s %s %.2f  %s%s\n", what, Show(s).c_str(), op, limit, ok ? "ok" : "MISSED",
                s && s->rounds < static_cast<size_t>(kMinRounds) ? " (too few rounds)" : "");
    return ok;
}

// Collects every round's figures while printing as usual: per benchmark
// name, "time_ns" (real time per iteration) and each counter.  A run that
// failed adds nothing, so its figures stay missing.
class cReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name;
            const double ns = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                              benchmark::GetTimeUnitMultiplier(run.time_unit);
            mFigures[name + ":time_ns"].push_back(ns);
            for (const auto &[key, counter] : run.counters)
                mFigures[name + ":" + key].push_back(counter.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Every round's value of name:key, in round order (a failed round left out).
    const std::vector<double> &Values(const std::string &key) const
    {
        static const std::vector<double> none;
        auto it = mFigures.find(key);
        return it == mFigures.end() ? none : it->second;
    }
    std::optional<sSpread> Figure(const std::string &key) const { return Spread(Values(key)); }
    // Per round a / b, over the rounds both have (a round where either
    // failed is left out), so each ratio compares figures of one moment.
    std::optional<sSpread> Ratio(const std::string &a, const std::string &b) const
    {
        const std::vector<double> &x = Values(a), &y = Values(b);
        if (x.size() != y.size())
            return std::nullopt; // a failed round: the rounds no longer pair
        std::vector<double> r;
        for (size_t i = 0; i < x.size(); ++i)
            if (y[i] != 0)
                r.push_back(x[i] / y[i]);
        return Spread(r);
    }

private:
    std::map<std::string, std::vector<double>> mFigures;
};

struct sCase {
    std::string name;
    std::function<void(benchmark::State &)> run;
    // Applied to every registration (iterations, time unit, ...).
    std::function<void(benchmark::internal::Benchmark *)> setup;
    // The case times itself (State::SetIterationTime: CPU time, say)
    // rather than by the wall clock.
    bool manualTime = false;
};

// Takes --rounds=N out of the arguments (default fallback, kMinRounds unless
// given); call before benchmark::Initialize.
inline int TakeRounds(int &argc, char **argv, int fallback = kMinRounds)
{
    int n = fallback;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            n = std::max(1, std::atoi(argv[i] + 9));
        else
            argv[out++] = argv[i];
    }
    argc = out;
    return n;
}

// TakeRounds, then Google Benchmark's own arguments; 0 (after saying so)
// when an argument is neither.
inline int Initialize(int &argc, char **argv, int fallback = kMinRounds)
{
    const int n = TakeRounds(argc, argv, fallback);
    benchmark::Initialize(&argc, argv);
    return benchmark::ReportUnrecognizedArguments(argc, argv) ? 0 : n;
}

// Runs every case once per round, rotating the order by one each round.
inline void RunInterleaved(const std::vector<sCase> &cases, int count, cReporter &reporter)
{
    for (int round = 0; round < count; ++round) {
        std::printf("\nround %d of %d\n", round + 1, count);
        std::vector<sCase> order = cases;
        if (!order.empty())
            std::rotate(order.begin(), order.begin() + static_cast<long>(round % order.size()), order.end());
        benchmark::ClearRegisteredBenchmarks();
        for (const sCase &c : order) {
            auto *b = benchmark::RegisterBenchmark(c.name.c_str(), c.run);
            if (c.manualTime)
                b->UseManualTime();
            else
                b->UseRealTime();
            if (c.setup)
                c.setup(b);
        }
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
}

} // namespace rounds
