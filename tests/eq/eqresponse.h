// The reference response for the EQ tests: the combined response in dB at hz
// of bands designed from their values, put in fixed point as the EQ runs
// them, and evaluated by direct complex division (no code of the curve
// model).  Band is any record with type, style, gain (1/256 dB), frequency
// (code: 4 Hz x 2^(code / 4608)) and q (x 256).
#pragma once

#include <cmath>
#include <complex>
#include <vector>

#include "eq/peqmath.h"

namespace eqtest {

template <class Band>
double ReferenceResponseDb(const std::vector<Band> &bands, double hz)
{
    const std::complex<double> z = std::exp(std::complex<double>(0.0, -2.0 * peq::kPi * hz / 48000.0));
    double product = 1.0;
    for (const Band &b : bands) {
        peq::Biquad c;
        if (!peq::designBand(b.type, b.style, b.gain / 256.0, 4.0 * std::pow(2.0, b.frequency / 4608.0), b.q / 256.0, c))
            return NAN;
        double k[5];
        for (int i = 0; i < 5; ++i)
            k[i] = peq::toFixed(c[static_cast<size_t>(i)]) * 8.0 / 8388608.0;
        product *= std::abs((k[0] + k[1] * z + k[2] * z * z) / (1.0 - k[3] * z - k[4] * z * z));
    }
    return 20.0 * std::log10(product == 0.0 ? 0.0001 : product);
}

} // namespace eqtest
