#include "eq/bandassign.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace preset {

namespace {

// Distance of a code from a span, in codes (0 inside).
int64_t distanceOutside(int32_t code, peq::sCodeRange span)
{
    if (code < span.minimum)
        return static_cast<int64_t>(span.minimum) - code;
    if (code > span.maximum)
        return static_cast<int64_t>(code) - span.maximum;
    return 0;
}

// Distance of a code from a span's middle, in codes (codes are logarithmic
// in frequency, so this is the log-scale distance).
int64_t distanceFromMiddle(int32_t code, peq::sCodeRange span)
{
    const int64_t twiceMiddle = static_cast<int64_t>(span.minimum) + span.maximum;
    return std::llabs(2 * static_cast<int64_t>(code) - twiceMiddle);
}

} // namespace

std::vector<sAssignment> assignBands(const std::vector<int32_t> &frequencyCodes,
                                     const std::array<peq::sCodeRange, kAssignedBands> &spans)
{
    std::vector<sFilterToPlace> filters;
    for (size_t f = 0; f < frequencyCodes.size(); ++f)
        filters.push_back({frequencyCodes[f], static_cast<uint8_t>(std::min(f, kAssignedBands - 1))});
    return assignBands(filters, spans);
}

std::vector<sAssignment> assignBands(const std::vector<sFilterToPlace> &filters,
                                     const std::array<peq::sCodeRange, kAssignedBands> &spans)
{
    const size_t count = std::min(filters.size(), kAssignedBands);
    std::vector<sAssignment> out(filters.size(), sAssignment{0, true});
    if (count == 0)
        return out;

    struct sScore {
        size_t fitting = 0;
        size_t own = 0;
        int64_t moved = 0;
        size_t inversions = 0; // pairs whose bands are the other way round from their frequencies
        int64_t offMiddle = 0;
        // Better: more fitting, then more on their own band, then less moved,
        // then bands in the order of the frequencies, then nearer the middles.
        bool betterThan(const sScore &o) const
        {
            if (fitting != o.fitting)
                return fitting > o.fitting;
            if (own != o.own)
                return own > o.own;
            if (moved != o.moved)
                return moved < o.moved;
            if (inversions != o.inversions)
                return inversions < o.inversions;
            return offMiddle < o.offMiddle;
        }
    };

    std::array<uint8_t, kAssignedBands> order{};
    std::iota(order.begin(), order.end(), uint8_t{0});
    std::array<uint8_t, kAssignedBands> best = order;
    sScore bestScore;
    bool first = true;
    do {
        sScore score;
        for (size_t f = 0; f < count; ++f) {
            const int32_t code = filters[f].frequencyCode;
            const peq::sCodeRange span = spans[order[f]];
            const int64_t outside = distanceOutside(code, span);
            score.fitting += outside == 0 ? 1 : 0;
            score.own += order[f] == filters[f].ownBand && outside == 0 ? 1 : 0;
            score.moved += outside;
            score.offMiddle += distanceFromMiddle(code, span);
            for (size_t g = 0; g < f; ++g)
                if ((filters[g].frequencyCode < code) != (order[g] < order[f]) && filters[g].frequencyCode != code)
                    ++score.inversions;
        }
        if (first || score.betterThan(bestScore)) {
            best = order;
            bestScore = score;
            first = false;
        }
    } while (std::next_permutation(order.begin(), order.end()));

    for (size_t f = 0; f < count; ++f)
        out[f] = {best[f], !spans[best[f]].contains(filters[f].frequencyCode)};
    return out;
}

} // namespace preset
