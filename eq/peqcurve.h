// The graph's curve model: everything the graph window draws, kept without Qt.
//
// cPEQCurveModel holds the point table (z = e^(-jw) of every sample point,
// computed once), each band's coefficients and magnitudes, the combined curve
// as stored rows, the level line, the resolution, the grid rows and the
// frequency-line columns, and the overlay curve that is toggled on and off.
// cPEQGraphNetObject (peqgraph.h) feeds it from the poll thread, a band's
// curve and values together (updateBand); the graph window owns one model
// and paints from it on the GUI thread.
//
// Rows and columns are pixel coordinates of a window of width P (= the point
// count) and the given height, row 0 at the top.
//
// Threads and publication
// -----------------------
// Band updates and the level arrive on the poll thread; painting, the
// resolution and the overlay belong to the GUI thread.  Everything a paint
// reads (curve rows, level line, resolution, grid rows, overlay) is guarded by
// one mutex inside the model, mDisplayLock.  A band update is computed into
// poll-thread-private arrays first, and only the finished curve is copied in
// under the lock, so the lock is held for a copy of P integers and never while
// anything is evaluated.  The painter takes a snapshot (readSnapshot) and draws
// from that copy with no lock held: a paint always sees one whole update,
// never half of one.
//
// After every whole update on the poll thread (updateBand, updateBandCurve,
// setLevelLine, setBandSettings) the installed update hook is called, on the
// poll thread, with no display lock held.  The hook must not block and must not call back into the model;
// the window posts a Qt event from it and repaints on the GUI thread.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// One band's user values as the EQ object holds them (its band record
// without the coefficients): what the graph's markers and readout show.
struct sBandSettings {
    int16_t gain = 0;        // 1/256 dB
    uint16_t frequency = 0;  // frequency code: 4 Hz x 2^(code / 4608)
    uint16_t q = 0;          // Q x 256 (notch: depth index x 256)
    uint8_t type = 0;        // 0 bell, 1 low shelf, 2 high shelf, 3 notch, 4 low-pass, 5 high-pass
    uint8_t style = 0;       // bells: 0 proportional Q, other constant Q
    bool known = false;      // false until the EQ's values for this band arrived
};

// One consistent copy of what the window draws.  Filled by
// cPEQCurveModel::readSnapshot; owned and read by the painter only.
struct sCurveSnapshot {
    std::vector<int32_t> curve;       // P stored rows (resolution 1, level 0)
    int32_t height = 0;               // window height
    int32_t levelLineY = 0;           // row of the level line
    int16_t level = 0;                // overall level, 1/256 dB
    uint8_t resolution = 1;           // vertical divisor: 1 high, 3 low resolution
    std::array<int32_t, 4> gridY{};   // centre - off1, centre + off1, centre - off2, centre + off2
    const int32_t *overlay = nullptr; // P stored rows of the overlay curve, or none
    int32_t overlayCount = 0;         // count given with the overlay (not used for drawing)
    uint64_t generation = 0;          // number of whole updates published so far
    int32_t halfRange = 0;            // dB half-range at resolution 1
    std::vector<double> curveDb;      // P combined responses in dB, unrounded
    std::vector<double> coefficients; // bandCount x 5 recovered coefficients (B0..B4)
    std::vector<sBandSettings> bands; // bandCount band values

    // The unrounded forms of the rows, for drawing at a device pixel ratio
    // above 1 and for the pointer: the level line row before truncation,
    // the display row of a response in dB (the exact value of displayY of
    // its stored row), and the response in dB a display row stands for.
    // Pure.
    double exactLevelLineY() const;
    double exactDisplayY(double dB) const;
    double dbAtDisplayY(double y) const;
    // The exact combined response in dB at freqHz from the published
    // coefficients (the band magnitude routine at z = e^(-j 2 pi f T), the
    // product of all bands, 0 counted as 0.0001).  Pure.
    double responseDbAt(double freqHz) const;

    // The display row of a stored value v (curve or overlay) at this
    // snapshot's resolution and level line:
    // trunc((v - height/2) / resolution + levelLineY + 0.5).  Pure.
    int32_t displayY(int32_t v) const;
};

class cPEQCurveModel {
public:
    using UpdateHook = std::function<void()>;

    static constexpr int kFrequencyLineCount = 8;

    // bandCount bands; a window of width x height pixels (P = width points);
    // halfRangeDb: dB from the centre to the top edge at resolution 1;
    // gridLevel1Db, gridLevel2Db: dB of the inner and outer grid-line pairs.
    // Computes the grid, the frequency lines and the point table; every band
    // starts with coefficients 0 and magnitude 1.0, the curve on the 0 dB row,
    // level 0, level line row 0, resolution 1.  Owner thread, before the model
    // is shared.
    cPEQCurveModel(unsigned bandCount, int width, int height, int halfRangeDb, int gridLevel1Db,
                   int gridLevel2Db);
    cPEQCurveModel(const cPEQCurveModel &) = delete;
    cPEQCurveModel &operator=(const cPEQCurveModel &) = delete;

    // ---- constant after construction: any thread, no lock -----------------
    unsigned bandCount() const { return mBandCount; }
    int pointCount() const { return mPointCount; }
    int height() const { return mHeight; }
    int centreY() const { return mCentreY; }
    int halfRangeDb() const { return mHalfRange; }
    // x of the vertical grid lines at 50, 100, 200, 500, 1k, 2k, 5k, 10k Hz.
    const std::array<int32_t, kFrequencyLineCount> &frequencyLines() const { return mFrequencyLines; }
    // z = e^(-jw) of point i (0 <= i < P).
    const std::complex<double> &point(int i) const { return mPoints[static_cast<size_t>(i)]; }
    // Frequency of point i in Hz: 20 * 10^(i * log10(1000) / (P - 1)).
    double pointFrequency(int i) const;
    // The frequency under window column x (point i is drawn at x = i + 1),
    // continuous in x and held at 20 Hz and 20 kHz outside the points; and
    // its inverse, the column of a frequency.  Pure.
    double columnFrequency(double x) const;
    double frequencyColumn(double freqHz) const;

    // ---- poll thread -------------------------------------------------------
    // Stores band b's five stored coefficient values (band record order),
    // recomputes that band's magnitude at every point and the whole combined
    // curve, publishes the curve, then calls the update hook.  Returns false,
    // changing nothing, when band >= bandCount (the caller reports).
    // Takes mDisplayLock briefly (not held while evaluating or in the hook).
    bool updateBandCurve(unsigned band, const int32_t stored[5]);
    // The same, and when settings is given band b's user values as well
    // (setBandSettings), both in the one publication: no snapshot holds the
    // new curve with the old values or the other way round.
    bool updateBand(unsigned band, const int32_t stored[5], const sBandSettings *settings);
    // Stores the level (1/256 dB), recomputes the level line row, publishes
    // both, then calls the update hook.  Takes mDisplayLock briefly.
    void setLevelLine(int16_t level);
    // Stores band b's user values (from the EQ's band record), publishes
    // them, then calls the update hook.  False, changing nothing, when band >=
    // bandCount.  Takes mDisplayLock briefly.
    bool setBandSettings(unsigned band, const sBandSettings &settings);
    // The magnitude of band b at point i and its coefficients (stored value x
    // 8 x 2^-23).  Poll thread (or any thread once updates have stopped).
    double bandMagnitude(unsigned band, int i) const;
    double bandCoefficient(unsigned band, int k) const;

    // ---- GUI thread --------------------------------------------------------
    // Sets the resolution code (1 high: +-half-range dB over the height; 3
    // low: three times that).  The same code again changes nothing; 0 is
    // ignored (it would divide by zero).  Otherwise the level line is
    // recomputed from the stored level and the grid offsets become 21 and 41
    // for code 3, 19 and 37 for any other.  Does not call the update hook: the
    // caller repaints.  Takes mDisplayLock.
    void setResolution(uint8_t code);
    uint8_t getResolution() const;
    // Shows values (P stored rows; the caller keeps the array alive while it
    // is shown) as the overlay curve, or hides it if exactly this array is the
    // one shown.  Returns true if an overlay is now shown.  Does not call the
    // update hook: the caller repaints.  Takes mDisplayLock.
    bool toggleOverlay(const int32_t *values, int32_t count);

    // ---- any thread --------------------------------------------------------
    // Copies the whole display state into out under mDisplayLock.  When out
    // already holds P curve entries nothing is allocated.  Blocks only for the
    // copy.
    void readSnapshot(sCurveSnapshot &out) const;
    sCurveSnapshot snapshot() const;
    // Installs (or with an empty function removes) the update hook.  When it
    // returns, the previous hook is not running and will not be called again,
    // so the window may clear it in its destructor.  Must not be called from
    // inside the hook.
    void setUpdateHook(UpdateHook hook);

    // ---- pure row formulas -------------------------------------------------
    // Stored row of a response in dB: trunc(dB * (h / -halfRange)) + h with
    // h = height / 2 (integer).  dB is clamped to +-2000 first, so an
    // unbounded response still gives a finite row.
    static int32_t pointRow(double dB, int height, int halfRange);
    // Row of the level line: trunc((level / (resolution*256)) *
    // ((height*0.5) / -halfRange) + height*0.5).
    static int32_t levelRow(int16_t level, uint8_t resolution, int height, int halfRange);

private:
    void computeCurve(unsigned band, const int32_t stored[5]); // into the work arrays; poll thread
    void publishCurveLocked(); // copies the work arrays into the display state; mDisplayLock held
    void callHook();
    void computeGridLocked(int offset1, int offset2); // mDisplayLock held

    // Constant after construction.
    const unsigned mBandCount;
    const int mPointCount;
    const int mHeight;
    const int mHalfRange;
    const int mCentreY;
    std::array<int32_t, kFrequencyLineCount> mFrequencyLines{};
    std::vector<std::complex<double>> mPoints;

    // Poll thread only (no lock).
    std::vector<double> mCoefficients; // bandCount x 5
    std::vector<double> mMagnitudes;   // bandCount x P
    std::vector<int32_t> mWorkCurve;   // P rows being computed
    std::vector<double> mWorkDb;       // P responses in dB being computed

    // Display state: guarded by mDisplayLock.
    mutable std::mutex mDisplayLock;
    std::vector<int32_t> mCurve;
    std::vector<double> mCurveDb;
    std::vector<double> mShownCoefficients;
    std::vector<sBandSettings> mBands;
    int32_t mLevelLineY = 0;
    int16_t mLevel = 0;
    uint8_t mResolution = 1;
    std::array<int32_t, 4> mGridY{};
    const int32_t *mOverlay = nullptr;
    int32_t mOverlayCount = 0;
    uint64_t mGeneration = 0;

    // The update hook: guarded by mHookLock, which is held while it runs.
    std::mutex mHookLock;
    UpdateHook mHook;
};
