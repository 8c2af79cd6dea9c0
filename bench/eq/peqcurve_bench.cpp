// One band update of the graph's curve model (that band's 320 points, the
// recombination into rows and the hand-over to the painter) against floors
// measured beside it in the same run:
//
//   BM_Floor                  the least work a band update must do: the
//                             band's squared magnitude |N|^2/|D|^2 at every
//                             point (no square root: 10 log10 of the product
//                             of squares gives the same decibels), the rows
//                             from the product over the bands, and the copy
//                             of rows, decibels and coefficients under a lock
//   BM_FloorSqrtNorm          the same with sqrt(norm(N)/norm(D)) per point
//   BM_LiteralAbsOfQuotient   the literal |N/D| (complex division, modulus)
//
// Interleaved rounds (bench/support/rounds.h); target: the model's band
// update takes at most 1.3 times BM_Floor's time (median of the per-round
// ratios).  Exits 1 when the target is missed or its figure is missing.
//
//   eq_bench [--rounds=N] (default 5) [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>
#include <vector>

#include "bench/support/rounds.h"
#include "eq/peqcurve.h"
#include "eq/peqmath.h"

namespace {

constexpr unsigned kBands = 4;
constexpr int kWidth = 320;
constexpr int kHeight = 125;
constexpr int kHalfRange = 10;

// Two designs to alternate between, so no update repeats the previous one.
peq::FixedBiquad designA() { return peq::toFixed(peq::designProportionalBell(6.0, 1000.0, 1.0)); }
peq::FixedBiquad designB() { return peq::toFixed(peq::designConstantQBell(-4.0, 2500.0, 2.0)); }

void BM_ModelBandUpdate(benchmark::State &state)
{
    cPEQCurveModel model(kBands, kWidth, kHeight, kHalfRange, 3, 6);
    const peq::FixedBiquad sets[2] = {designA(), designB()};
    for (unsigned b = 0; b < kBands; ++b)
        model.updateBandCurve(b, sets[b % 2].data());
    unsigned n = 0;
    for (auto _ : state) {
        model.updateBandCurve(1, sets[n & 1].data());
        ++n;
    }
    benchmark::DoNotOptimize(model.snapshot().curve.data());
}

enum class eMagnitude { SqrtNorm, Squared, AbsOfQuotient };

// The floor: the same work written out plainly, in the same binary.
template <eMagnitude kind>
void BM_Floor(benchmark::State &state)
{
    using cd = std::complex<double>;
    const cPEQCurveModel geometry(kBands, kWidth, kHeight, kHalfRange, 3, 6);
    std::vector<cd> z(kWidth);
    for (int i = 0; i < kWidth; ++i)
        z[static_cast<size_t>(i)] = geometry.point(i);
    std::vector<double> mags(kBands * kWidth, 1.0);
    std::vector<int32_t> rows(kWidth);
    std::vector<double> db(kWidth);
    // What the painter reads: rows, decibels and coefficients, under a lock.
    std::mutex shownLock;
    std::vector<int32_t> shownRows(kWidth);
    std::vector<double> shownDb(kWidth), coefficients(kBands * 5), shownCoefficients(kBands * 5);
    const peq::FixedBiquad sets[2] = {designA(), designB()};
    const int h = kHeight / 2;
    const double rowScale = static_cast<double>(h) / -kHalfRange;
    unsigned n = 0;
    for (auto _ : state) {
        const peq::FixedBiquad &s = sets[n & 1];
        ++n;
        double B[5];
        for (int k = 0; k < 5; ++k)
            coefficients[5 + static_cast<size_t>(k)] = B[k] = s[static_cast<size_t>(k)] * 8.0 / 8388608.0;
        double *m = &mags[1 * kWidth];
        for (int i = 0; i < kWidth; ++i) {
            const cd zi = z[static_cast<size_t>(i)];
            const cd N = B[0] + B[1] * zi + (B[2] * zi) * zi;
            const cd D = 1.0 - B[3] * zi - (B[4] * zi) * zi;
            if constexpr (kind == eMagnitude::SqrtNorm)
                m[i] = std::sqrt(std::norm(N) / std::norm(D));
            else if constexpr (kind == eMagnitude::Squared)
                m[i] = std::norm(N) / std::norm(D);
            else
                m[i] = std::abs(N / D);
        }
        for (int i = 0; i < kWidth; ++i) {
            double product = 1.0;
            for (unsigned b = 0; b < kBands; ++b)
                product *= mags[b * kWidth + static_cast<unsigned>(i)];
            if (product == 0.0)
                product = 0.0001;
            const double decibels = (kind == eMagnitude::Squared ? 10.0 : 20.0) * std::log10(product);
            db[static_cast<size_t>(i)] = decibels;
            rows[static_cast<size_t>(i)] = static_cast<int32_t>(std::trunc(decibels * rowScale)) + h;
        }
        {
            std::lock_guard<std::mutex> guard(shownLock);
            std::copy(rows.begin(), rows.end(), shownRows.begin());
            std::copy(db.begin(), db.end(), shownDb.begin());
            std::copy(coefficients.begin(), coefficients.end(), shownCoefficients.begin());
        }
        benchmark::DoNotOptimize(shownRows.data());
        benchmark::ClobberMemory();
    }
}
} // namespace

int main(int argc, char **argv)
{
    const int count = rounds::TakeRounds(argc, argv);
    benchmark::Initialize(&argc, argv);
    const auto micro = [](benchmark::internal::Benchmark *b) { b->Unit(benchmark::kMicrosecond); };
    const std::vector<rounds::sCase> cases = {
        {"BM_ModelBandUpdate", BM_ModelBandUpdate, micro},
        {"BM_Floor", BM_Floor<eMagnitude::Squared>, micro},
        {"BM_FloorSqrtNorm", BM_Floor<eMagnitude::SqrtNorm>, micro},
        {"BM_LiteralAbsOfQuotient", BM_Floor<eMagnitude::AbsOfQuotient>, micro},
    };
    rounds::cReporter reporter;
    rounds::RunInterleaved(cases, count, reporter);

    std::printf("\nsummary: medians of %d interleaved rounds [lowest .. highest round], microseconds\n", count);
    for (const rounds::sCase &c : cases)
        std::printf("  %-26s %s\n", c.name.c_str(), rounds::Show(reporter.Figure(c.name + ":time_ns"), 1e-3).c_str());
    std::printf("targets\n");
    const bool ok = rounds::Target("band update / floor (time)",
                                   reporter.Ratio("BM_ModelBandUpdate:time_ns", "BM_Floor:time_ns"), "<=", 1.3);
    std::printf("%s\n", ok ? "all targets met" : "some targets missed");
    benchmark::Shutdown();
    return ok ? 0 : 1;
}
