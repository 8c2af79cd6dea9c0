// The EQ intermediate: stands between the controls and the EQ object.  It
// mirrors every band's user values, the level and bypass; when a control
// changes a value it redesigns that band, sends it to the EQ and sends what
// the graph shows of it (curve and values, one message) to the graph; when
// the EQ's state changes it pushes the values back to the controls and the
// graph.  Its links are rows of the wiring table (eq/eqwiring.h).  It converts between the signed values of
// the EQ and the offset-binary values of the controls, and tells controls the
// valid frequency and Q ranges of the selected band.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "framework/netobjct.h"
#include "eq/peqmath.h"
#include "eq/peqranges.h"

// The common base of intermediates: no fields, no behaviour of its own.
class cIntermediateBase : public cNetObject {
public:
    cIntermediateBase(const char *name, uint16_t numParameters, uint8_t scanned)
        : cNetObject(name, numParameters, scanned)
    {
    }
    ~cIntermediateBase() override = default;
};

// Parameters of the intermediate (0x8000 to 0x8004 mirror the EQ's).
enum : uint16_t {
    M_PEQ_LEVEL = 0x8005,        // offset-binary level
    M_PEQ_GAIN_0 = 0x8006,       // ... M_PEQ_GAIN_3 = 0x8009, offset-binary gain
    M_PEQ_FREQ_0 = 0x800A,       // ... M_PEQ_FREQ_3 = 0x800D, frequency code
    M_PEQ_Q = 0x800E,            // Q code (in: band 0, or the band of a third byte; out: selected band)
    M_PEQ_TYPE = 0x800F,         // filter type of the selected band
    M_PEQ_STYLE = 0x8010,        // bell style of the selected band
    M_PEQ_BYPASS = 0x8011,       // bypass flag
    M_PEQ_BAND_COEFFS = 0x8012,  // band number and its five stored coefficients (21 bytes)
    M_PEQ_FREQ_RANGE_0 = 0x8013, // ... 0x8016: minimum and maximum frequency code
    M_PEQ_Q_RANGE = 0x8017,      // minimum and maximum Q code of the selected band
    M_PEQ_FLATTEN = 0x8018,      // 1 byte, non-zero: flatten
    M_PEQ_BAND_VIEW = 0x8019,    // what the graph shows of a band (30 bytes, below)
};

constexpr uint16_t kBandCoeffsLength = 21;
// M_PEQ_BAND_VIEW: band number, a band record (eq/veskparameq.h) of the
// band's display coefficients (designed, bypass or not) and its user values,
// then 1 when those values are the EQ's (the band's state has come from the
// EQ object at least once), else 0 (the curve alone is known).  Published
// with every M_PEQ_BAND_COEFFS, so the graph takes a band's curve and
// marker from one message.
constexpr uint16_t kBandViewLength = 30;
constexpr uint16_t kIntermediateBandSetLength = 30;
// The frequency range of every type but the shelves: 20 Hz to 20 kHz.
constexpr uint16_t kFullRangeMin = peq::kFullFrequencyRange.minimum;
constexpr uint16_t kFullRangeMax = peq::kFullFrequencyRange.maximum;
// Q ranges: 0.5 to 6.0 for every type but the notch, whose Q code is a depth
// index 0 to 3.5.
constexpr uint16_t kBellQMin = peq::kBellQRange.minimum;
constexpr uint16_t kBellQMax = peq::kBellQRange.maximum;
constexpr uint16_t kNotchQMin = peq::kNotchQRange.minimum;
constexpr uint16_t kNotchQMax = peq::kNotchQRange.maximum;
// M_PEQ_Q with this many bytes names its band in the last byte (Q code, band);
// the two-byte form sets band 0.
constexpr uint16_t kBandQLength = 3;

// The Q range of a filter type (the one M_PEQ_Q_RANGE carries).  False for a
// type outside 0..5.  Pure; any thread.
bool QRangeForType(uint8_t type, uint16_t &minimum, uint16_t &maximum);

struct sEqBand; // eq/veskparameq.h

// Threads: constructed and destroyed on the owner (GUI) thread; the
// constructor hands its link requests to the system builder (which takes
// the builder lock).  EntrypointMessage and UpdateNewObject run on the poll
// thread under the registry lock, one message at a time.  No lock of its own.
class cVeskParametricEqIntermediate : public cIntermediateBase {
public:
    // Registers under name with 26 parameters and asks the system builder for
    // its links with eqName, the wiring table's kEqLinks (eq/eqwiring.h), and,
    // without update-now, the rows it owns of those with secondEqName when one
    // is given.  Owner thread.
    cVeskParametricEqIntermediate(const char *name, uint8_t bandCount, const char *eqName,
                                  const char *secondEqName = nullptr);
    ~cVeskParametricEqIntermediate() override;

    void EntrypointMessage(cTarvoNetMessage &message) override;
    void UpdateNewObject(uint16_t connectionId, uint16_t handle, uint16_t method, uint16_t sourceMethod) override;

    // The shelf frequency range of band for a band count.  Reports "Unknown
    // number of bands" (twice) or "Band number out of range" and returns
    // false when the table has no entry.  Poll thread (reports).
    static bool ShelfRange(uint8_t bandCount, uint8_t band, uint16_t &minimum, uint16_t &maximum);

    // State access for tests (poll thread, or before delivery).
    struct sBandValues {
        int16_t gain = 0;
        uint16_t frequency = 25051;
        uint16_t q = 461;
        uint8_t type = 0;
        uint8_t style = 0;
        bool known = false; // the values have come from the EQ at least once
    };
    uint8_t BandCount() const { return mBandCount; }
    const sBandValues &BandValues(uint8_t band) const { return mBands[band]; }
    int16_t Level() const { return mLevel; }
    uint8_t SelectedBand() const { return mSelectedBand; }
    uint8_t Bypass() const { return mBypass; }

private:
    // How a publication to the controls goes out: always, or only when the
    // controls were last told something else for that parameter.
    enum class eTell : uint8_t { kAlways, kIfChanged };
    // What the subscribers of one of M_PEQ_LEVEL .. M_PEQ_Q_RANGE were last
    // told (its value bytes; a band byte of M_PEQ_Q is not one).
    struct sTold {
        bool told = false;
        uint8_t length = 0;
        std::array<uint8_t, 4> bytes{};
    };
    static constexpr uint16_t kToldFirst = M_PEQ_LEVEL;
    static constexpr uint16_t kToldCount = M_PEQ_Q_RANGE - M_PEQ_LEVEL + 1;

    // Designs band b from its stored values and converts to fixed point;
    // reports "Unknown filter type!!" and returns false for a bad type.
    bool DesignBand(uint8_t band, peq::FixedBiquad &out) const;
    void BandUpdate(uint8_t band);
    // M_PEQ_BAND_COEFFS, then M_PEQ_BAND_VIEW, of band designed as stored.
    void PublishBand(uint8_t band, const peq::FixedBiquad &stored);
    // Fills message's payload with band's M_PEQ_BAND_VIEW.
    void FillBandView(cTarvoNetMessage &message, uint8_t band, const peq::FixedBiquad &stored) const;
    // Band's record as the EQ and the graph take it: these coefficients and
    // the band's stored values.
    void FillBandRecord(uint8_t band, const peq::FixedBiquad &coefficients, sEqBand &record) const;
    // Tells the controls the selected band's type, ranges, Q and style and
    // every band's gain and frequency.  kIfChanged (after the EQ's change)
    // leaves out what they were last told as it stands: such a re-send would
    // put a control back to its value and lose one the user has just given
    // it that no scan has taken yet.  A flatten given here forgets what they
    // were told, so its answer goes out in full.
    void ControlBroadcast(eTell tell);
    void RangePublication(uint8_t type, eTell tell = eTell::kAlways);
    // Fills mMessage for a publication of parameter with the given length.
    void BeginPublication(uint16_t parameter, uint16_t length);
    void PublishUShort(uint16_t parameter, uint16_t value, eTell tell = eTell::kAlways);
    void PublishUChar(uint16_t parameter, uint8_t value, eTell tell = eTell::kAlways);
    void PublishRange(uint16_t parameter, uint16_t minimum, uint16_t maximum, eTell tell = eTell::kAlways);
    // Informs message's subscribers (kIfChanged: unless they were last told
    // just that) and notes what they were told.
    void InformControls(const cTarvoNetMessage &message, eTell tell);
    // Reports and returns false for a band number at or above the band count.
    bool BandInRange(unsigned band) const;
    void StoreBand(uint8_t band, const cTarvoNetMessage &message, uint16_t recordOffset);

    uint8_t mBandCount;
    int16_t mLevel = 0;
    std::vector<sBandValues> mBands; // mBandCount entries
    uint8_t mSelectedBand = 0;
    uint8_t mBypass = 0;
    std::array<sTold, kToldCount> mTold{}; // by parameter from kToldFirst
};
