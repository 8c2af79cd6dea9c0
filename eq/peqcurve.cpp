/*
 * Turns each band's stored coefficients into the rows of one combined response curve. The
 * constructor fixes the sample points, and computeCurve evaluates the changed band at those points
 * and multiplies all bands together in work arrays. publishCurveLocked then copies the result into
 * the state guarded by mDisplayLock, and the hook runs after that lock is released. Rows are
 * stored for resolution 1 and level 0, so sCurveSnapshot applies both when drawing and a change of
 * either needs no new curve.
 */
#include "eq/peqcurve.h"

#include <algorithm>
#include <cmath>

#include "eq/peqmath.h"

namespace {

constexpr double kLowestHz = 20.0;
constexpr double kHighestHz = 20000.0;
constexpr double kFrequencyLineHz[cPEQCurveModel::kFrequencyLineCount] = {50,   100,  200,  500,
                                                                          1000, 2000, 5000, 10000};

// trunc() to a row, keeping the conversion defined for any double: a
// non-finite or absurd value is clamped far outside every window.
int32_t truncToRow(double v)
{
    // NaN passes through std::clamp unchanged, and converting it to an integer is undefined, so it
    // is caught first.
    if (std::isnan(v))
        return 0;
    v = std::clamp(v, -1.0e6, 1.0e6);
    return static_cast<int32_t>(std::trunc(v));
}

// x of a frequency line: trunc(g / e * P + 0.5) with e = ln 20000 - ln 20 and
// g = ln f - ln 20.  Each difference and the final sum are rounded to single
// precision; the quotient and the product are not (they are formed in double
// from the single-precision differences).
int32_t frequencyLineX(double freqHz, int pointCount)
{
    // For 200 Hz and 600 points, g / e is 1/3, so the sum is 200.5 and the line falls on column
    // 200.
    const float e = static_cast<float>(std::log(kHighestHz) - std::log(kLowestHz));
    const float g = static_cast<float>(std::log(freqHz) - std::log(kLowestHz));
    if (e <= 0.0f || g < 0.0f)
        return 0;
    const float x = static_cast<float>(static_cast<double>(g) / static_cast<double>(e) * pointCount + 0.5);
    return static_cast<int32_t>(std::trunc(x));
}

// s = log10(20000 / 20) / (P - 1): point i lies at 20 x 10^(i s) Hz.
double pointStep(int pointCount)
{
    // With 301 points the step is 3 / 300 = 0.01, which puts point 100 at 200 Hz. Fewer than two
    // points would divide by zero or less, so the step is 0 there.
    return pointCount > 1 ? std::log10(kHighestHz / kLowestHz) / (pointCount - 1) : 0.0;
}

} // namespace

int32_t sCurveSnapshot::displayY(int32_t v) const
{
    return truncToRow((v - height * 0.5) / resolution + levelLineY + 0.5);
}

double sCurveSnapshot::exactLevelLineY() const
{
    if (halfRange == 0 || resolution == 0)
        return levelLineY;
    // The half range is negated because rows grow downwards: a higher level gives a smaller row.
    // Height 200, half range 20, resolution 1 and level 1536 (6 dB) give 6 * -5 + 100 = 70.
    return (level / (resolution * 256.0)) * ((height * 0.5) / -halfRange) + height * 0.5;
}

double sCurveSnapshot::exactDisplayY(double dB) const
{
    if (halfRange == 0 || resolution == 0)
        return levelLineY;
    // The integer half matches pointRow, while the next steps use height * 0.5 as displayY does.
    // For an odd height the two differ by half a row, and mixing them up would shift the curve.
    const int h = height / 2;
    const double stored = dB * (static_cast<double>(h) / -halfRange) + h;
    return (stored - height * 0.5) / resolution + exactLevelLineY();
}

double sCurveSnapshot::dbAtDisplayY(double y) const
{
    const int h = height / 2;
    if (h == 0 || halfRange == 0)
        return 0.0;
    // Undoes exactDisplayY step by step, so both must change together. The resolution only
    // multiplies here, so just h and the half range need a zero check.
    const double stored = (y - exactLevelLineY()) * resolution + height * 0.5;
    return (stored - h) * (-static_cast<double>(halfRange) / h);
}

double sCurveSnapshot::responseDbAt(double freqHz) const
{
    const double omega = 2.0 * peq::kPi * freqHz * peq::kSamplePeriodS;
    const std::complex<double> z = 1.0 / std::exp(std::complex<double>(0.0, omega));
    double product = 1.0;
    // Takes whole groups of five only. With no coefficients the product stays 1 and the response
    // is 0 dB.
    for (size_t b = 0; b + 5 <= coefficients.size(); b += 5)
        product *= peq::bandMagnitude(&coefficients[b], z);
    if (product == 0.0)
        product = peq::kZeroMagnitudeFloor;
    return 20.0 * std::log10(product);
}

int32_t cPEQCurveModel::pointRow(double dB, int height, int halfRange)
{
    const int h = height / 2;
    dB = std::clamp(dB, -2000.0, 2000.0); // also catches +-inf; NaN stays NaN
    // Truncates before adding h, so small values of either sign land on the centre row. With
    // height 200 and half range 20, 0.1 dB gives -0.5, which becomes 0 and then row 100; 6 dB
    // gives row 70.
    return truncToRow(dB * (static_cast<double>(h) / -halfRange)) + h;
}

int32_t cPEQCurveModel::levelRow(int16_t level, uint8_t resolution, int height, int halfRange)
{
    return truncToRow((level / (resolution * 256.0)) * ((height * 0.5) / -halfRange) + height * 0.5);
}

cPEQCurveModel::cPEQCurveModel(unsigned bandCount, int width, int height, int halfRangeDb, int gridLevel1Db,
                               int gridLevel2Db)
    : mBandCount(bandCount), mPointCount(std::max(width, 0)), mHeight(height), mHalfRange(halfRangeDb),
      mCentreY(height / 2)
{
    const size_t points = static_cast<size_t>(mPointCount);
    mCoefficients.assign(static_cast<size_t>(bandCount) * 5, 0.0);
    // 1.0 is the neutral factor, so a band that has had no update leaves the combined product
    // unchanged.
    mMagnitudes.assign(static_cast<size_t>(bandCount) * points, 1.0);
    mCurve.assign(points, pointRow(0.0, mHeight, mHalfRange));
    // Also gives the work array its final size; publishCurveLocked copies without resizing.
    mWorkCurve = mCurve;
    mCurveDb.assign(points, 0.0);
    mWorkDb = mCurveDb;
    mShownCoefficients = mCoefficients;
    mBands.assign(bandCount, sBandSettings());

    int offset1 = 20;
    int offset2 = 40;
    if (mHalfRange != 0) {
        // The cast to double keeps the fraction for rounding. A centre of 100, a grid level of 10
        // dB and a half range of 20 give 50.5, so an offset of 50.
        offset1 = static_cast<int>(std::trunc(static_cast<double>(mCentreY) * gridLevel1Db / mHalfRange + 0.5));
        offset2 = static_cast<int>(std::trunc(static_cast<double>(mCentreY) * gridLevel2Db / mHalfRange + 0.5));
    }
    computeGridLocked(offset1, offset2); // not shared yet

    for (int k = 0; k < kFrequencyLineCount; ++k)
        mFrequencyLines[static_cast<size_t>(k)] = frequencyLineX(kFrequencyLineHz[k], mPointCount);

    mPoints.resize(points);
    const double step = pointStep(mPointCount);
    for (int i = 0; i < mPointCount; ++i) {
        // w(i) = 2 pi 20 10^(i s) T, multiplied in this order.
        const double omega = 2.0 * peq::kPi * kLowestHz * std::pow(10.0, i * step) * peq::kSamplePeriodS;
        mPoints[static_cast<size_t>(i)] = 1.0 / std::exp(std::complex<double>(0.0, omega));
    }
}

double cPEQCurveModel::pointFrequency(int i) const
{
    return kLowestHz * std::pow(10.0, i * pointStep(mPointCount));
}

double cPEQCurveModel::columnFrequency(double x) const
{
    // Point i is drawn at x = i + 1, hence the subtraction. The inner max keeps the upper bound
    // from going below the lower one, which std::clamp requires.
    const double i = std::clamp(x - 1.0, 0.0, static_cast<double>(std::max(mPointCount - 1, 0)));
    return kLowestHz * std::pow(10.0, i * pointStep(mPointCount));
}

double cPEQCurveModel::frequencyColumn(double freqHz) const
{
    const double step = pointStep(mPointCount);
    // The negated comparison rejects NaN as well as zero and negative frequencies. Unlike
    // columnFrequency, the result is not held to the window: below 20 Hz it is less than 1.
    if (step <= 0.0 || !(freqHz > 0.0))
        return 1.0;
    return 1.0 + std::log10(freqHz / kLowestHz) / step;
}

void cPEQCurveModel::computeGridLocked(int offset1, int offset2)
{
    mGridY = {mCentreY - offset1, mCentreY + offset1, mCentreY - offset2, mCentreY + offset2};
}

bool cPEQCurveModel::updateBandCurve(unsigned band, const int32_t stored[5])
{
    return updateBand(band, stored, nullptr);
}

bool cPEQCurveModel::updateBand(unsigned band, const int32_t stored[5], const sBandSettings *settings)
{
    if (band >= mBandCount)
        return false;
    // Runs before the lock is taken, since it touches only poll-thread arrays and the constant
    // point table.
    computeCurve(band, stored);
    {
        std::lock_guard<std::mutex> lock(mDisplayLock);
        publishCurveLocked();
        // Without settings the band keeps its earlier values and its known flag.
        if (settings) {
            mBands[band] = *settings;
            mBands[band].known = true;
        }
    }
    callHook();
    return true;
}

void cPEQCurveModel::computeCurve(unsigned band, const int32_t stored[5])
{
    double *coeffs = &mCoefficients[static_cast<size_t>(band) * 5];
    for (int k = 0; k < 5; ++k)
        coeffs[k] = peq::storedToCoefficient(stored[k]);

    const size_t points = static_cast<size_t>(mPointCount);
    double *magnitudes = &mMagnitudes[static_cast<size_t>(band) * points];
    for (size_t i = 0; i < points; ++i)
        magnitudes[i] = peq::bandMagnitude(coeffs, mPoints[i]);

    // Rebuilds the product from the cached magnitudes of all bands. Dividing out the band's old
    // magnitude instead would fail once that magnitude was 0.
    for (size_t i = 0; i < points; ++i) {
        double product = 1.0;
        for (size_t b = 0; b < mBandCount; ++b)
            product *= mMagnitudes[b * points + i];
        // Avoids log10(0), which is minus infinity.
        if (product == 0.0)
            product = peq::kZeroMagnitudeFloor;
        mWorkDb[i] = 20.0 * std::log10(product);
        mWorkCurve[i] = pointRow(mWorkDb[i], mHeight, mHalfRange);
    }
}

void cPEQCurveModel::publishCurveLocked()
{
    std::copy(mWorkCurve.begin(), mWorkCurve.end(), mCurve.begin());
    std::copy(mWorkDb.begin(), mWorkDb.end(), mCurveDb.begin());
    std::copy(mCoefficients.begin(), mCoefficients.end(), mShownCoefficients.begin());
    ++mGeneration;
}

bool cPEQCurveModel::setBandSettings(unsigned band, const sBandSettings &settings)
{
    if (band >= mBandCount)
        return false;
    {
        std::lock_guard<std::mutex> lock(mDisplayLock);
        mBands[band] = settings;
        mBands[band].known = true;
        ++mGeneration;
    }
    callHook();
    return true;
}

void cPEQCurveModel::setLevelLine(int16_t level)
{
    {
        std::lock_guard<std::mutex> lock(mDisplayLock);
        mLevel = level;
        // The resolution is read under the lock because the GUI thread may change it meanwhile.
        mLevelLineY = levelRow(level, mResolution, mHeight, mHalfRange);
        ++mGeneration;
    }
    callHook();
}

double cPEQCurveModel::bandMagnitude(unsigned band, int i) const
{
    // Unchecked: band must be below the band count and i below the point count.
    return mMagnitudes[static_cast<size_t>(band) * static_cast<size_t>(mPointCount) + static_cast<size_t>(i)];
}

double cPEQCurveModel::bandCoefficient(unsigned band, int k) const
{
    return mCoefficients[static_cast<size_t>(band) * 5 + static_cast<size_t>(k)];
}

void cPEQCurveModel::setResolution(uint8_t code)
{
    std::lock_guard<std::mutex> lock(mDisplayLock);
    if (code == 0 || code == mResolution)
        return;
    mResolution = code;
    // Only the level line and grid depend on the code here; the curve rows stay as stored, and
    // displayY divides them later.
    mLevelLineY = levelRow(mLevel, mResolution, mHeight, mHalfRange);
    if (code == 3)
        computeGridLocked(21, 41);
    else
        computeGridLocked(19, 37);
    ++mGeneration;
}

uint8_t cPEQCurveModel::getResolution() const
{
    std::lock_guard<std::mutex> lock(mDisplayLock);
    return mResolution;
}

bool cPEQCurveModel::toggleOverlay(const int32_t *values, int32_t count)
{
    std::lock_guard<std::mutex> lock(mDisplayLock);
    ++mGeneration;
    // Compares addresses, not contents: a different array replaces the one shown. Null while
    // nothing is shown also ends here and returns false.
    if (values == mOverlay) {
        mOverlay = nullptr;
        mOverlayCount = 0;
        return false;
    }
    mOverlay = values;
    mOverlayCount = count;
    return mOverlay != nullptr;
}

void cPEQCurveModel::readSnapshot(sCurveSnapshot &out) const
{
    std::lock_guard<std::mutex> lock(mDisplayLock);
    out.curve.resize(mCurve.size());
    std::copy(mCurve.begin(), mCurve.end(), out.curve.begin());
    out.height = mHeight;
    out.levelLineY = mLevelLineY;
    out.level = mLevel;
    out.resolution = mResolution;
    out.gridY = mGridY;
    // Copies the pointer alone, so the caller's array must also outlive the snapshots that are
    // drawn from.
    out.overlay = mOverlay;
    out.overlayCount = mOverlayCount;
    out.generation = mGeneration;
    out.halfRange = mHalfRange;
    out.curveDb.resize(mCurveDb.size());
    std::copy(mCurveDb.begin(), mCurveDb.end(), out.curveDb.begin());
    out.coefficients.resize(mShownCoefficients.size());
    std::copy(mShownCoefficients.begin(), mShownCoefficients.end(), out.coefficients.begin());
    out.bands.resize(mBands.size());
    std::copy(mBands.begin(), mBands.end(), out.bands.begin());
}

sCurveSnapshot cPEQCurveModel::snapshot() const
{
    sCurveSnapshot out;
    readSnapshot(out);
    return out;
}

void cPEQCurveModel::setUpdateHook(UpdateHook hook)
{
    // Waits for a running hook, because callHook holds this same lock during the call. The mutex
    // is not recursive, so the hook must not come back here.
    std::lock_guard<std::mutex> lock(mHookLock);
    mHook = std::move(hook);
}

void cPEQCurveModel::callHook()
{
    std::lock_guard<std::mutex> lock(mHookLock);
    if (mHook)
        mHook();
}
