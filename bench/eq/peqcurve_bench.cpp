// One band update of the graph's curve model (that band's 320 points and the
// recombination into rows) against floors measured beside it: the same
// evaluation written plainly with std::complex, taking the magnitude as
// sqrt(norm(N)/norm(D)), or leaving it squared.  The literal |N/D| (complex
// division and modulus) is measured too, for comparison.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <vector>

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
BENCHMARK(BM_ModelBandUpdate);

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
    const peq::FixedBiquad sets[2] = {designA(), designB()};
    const int h = kHeight / 2;
    const double rowScale = static_cast<double>(h) / -kHalfRange;
    unsigned n = 0;
    for (auto _ : state) {
        const peq::FixedBiquad &s = sets[n & 1];
        ++n;
        double B[5];
        for (int k = 0; k < 5; ++k)
            B[k] = s[static_cast<size_t>(k)] * 8.0 / 8388608.0;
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
            rows[static_cast<size_t>(i)] = static_cast<int32_t>(std::trunc(20.0 * std::log10(product) * rowScale)) + h;
        }
        benchmark::DoNotOptimize(rows.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Floor<eMagnitude::SqrtNorm>)->Name("BM_FloorSqrtNorm");
BENCHMARK(BM_Floor<eMagnitude::Squared>)->Name("BM_FloorMagnitudeSquared");
BENCHMARK(BM_Floor<eMagnitude::AbsOfQuotient>)->Name("BM_LiteralAbsOfQuotient");

} // namespace
