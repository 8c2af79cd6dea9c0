// The parametric EQ object: the named net object that holds an n-band
// equaliser's settings as the signal path sees them (five fixed-point biquad
// coefficients per band with the user values they came from, the overall
// level and the bypass flag), hands coefficients and level to its driver and
// republishes every change.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/netobjct.h"
#include "eq/peqranges.h"
#include "eq/spectrumframe.h"

class cParametricEQDriver;

// Parameters of the EQ object (method code 0x8000 + n) and its requests.
enum : uint16_t {
    M_EQ_BAND_SET = 0x8000,  // band number, band record (29 bytes)
    M_EQ_ALL_BANDS = 0x8001, // n band records, bypass (28 n + 1 bytes)
    M_EQ_LEVEL = 0x8002,     // signed level, 1/256 dB (2 bytes)
    M_EQ_BYPASS = 0x8003,    // bypass flag (1 byte)
    M_EQ_FLATTEN = 0x8004,   // no payload
    M_EQ_SPECTRUM = 0x8005,  // the sound's spectrum, compact (eq/spectrumframe.h); informs only
    M_EQ_SET_BLOCK = 10,     // packed settings block (23 n + 4 bytes)
    M_EQ_GET_BLOCK = 11,     // answered with M_FOUND carrying the packed block
    M_EQ_SPECTRUM_READY = 12, // local only: the spectrum's source has a new picture (no payload)
};

// Sizes of the EQ's payloads.
constexpr uint16_t kBandRecordSize = 28;
constexpr uint16_t kBandSetLength = 1 + kBandRecordSize;
constexpr uint16_t kPackedBandSize = 23;
constexpr uint16_t AllBandsLength(unsigned bands) { return static_cast<uint16_t>(kBandRecordSize * bands + 1); }
constexpr uint16_t PackedBlockLength(unsigned bands) { return static_cast<uint16_t>(kPackedBandSize * bands + 4); }

// The coefficient set every band gets at flatten: numerator equals
// denominator, so the response is exactly unity.
inline constexpr const int32_t (&kFlatCoefficients)[5] = peq::kFlatStoredCoefficients;
// The user values every band gets at flatten: 0 dB (1/256 dB, signed), Q
// 2.41 (Q x 256), and for a four-band EQ the frequency codes of 70 Hz,
// 500 Hz, 2.5 kHz and 7 kHz (LF, LM, HM, HF).  Controls that return to the
// flat setting (a knob's double-click) take their values from here.
constexpr int16_t kFlatGain = 0;
constexpr uint16_t kFlatQ = peq::kFlatQCode;
inline constexpr const uint16_t (&kFlatFrequency4)[4] = peq::kFlatFrequencyCodes4;

// One band's user values and stored coefficients.
struct sEqBand {
    int32_t coefficients[5] = {}; // b0/8, b1/8, b2/8, -a1/8, -a2/8 in units of 2^-23
    int16_t gain = 0;             // 1/256 dB
    uint16_t frequency = 0;       // frequency code: 4 Hz x 2^(code/4608)
    uint16_t q = 0;               // Q x 256 (notch: depth index x 256)
    uint8_t type = 0;             // 0 bell ... 5 high-pass
    uint8_t style = 0;            // 0 proportional-Q bell, other constant-Q
};

// Band record codec (28 bytes, big-endian).  Pure; the caller checks that
// offset + 28 is within the message.
void WriteBandRecord(cTarvoNetMessage &message, uint16_t offset, const sEqBand &band);
sEqBand ReadBandRecord(const cTarvoNetMessage &message, uint16_t offset);
// 24-bit two's-complement packing of a stored coefficient (bits 23..0) and
// its sign-extended reading.  Pure.
void Pack24(uint8_t *out, int32_t value);
int32_t Unpack24(const uint8_t *in);

// The spectrum (parameter 0x8005) has no value of its own: with a source
// set, on M_EQ_SPECTRUM_READY from its own unit (the source's thread sends
// it for each new picture) and on every scan tick, the object sends the
// source's newest picture to the subscribers of 0x8005, no oftener than kSpectrumTcpIntervalMs to a display
// on a TCP link (or a local one) and kSpectrumSerialIntervalMs on a serial
// line (the output only there), unacknowledged; and it tells the source
// whether anybody subscribes whenever that may have changed (a subscription
// added or removed, a link finished, the source set).
//
// Threads: constructed and destroyed by its driver on the owner thread;
// EntrypointMessage, Scan and UpdateNewObject run on the poll thread under
// the registry lock, one message at a time, and call the driver
// synchronously.  No lock of its own.
class cVeskParametricEQ : public cNetObject {
public:
    // Registers under name with 5 parameters and flattens (which calls the
    // driver and publishes, to no subscriber yet).  Owner thread.
    cVeskParametricEQ(const char *name, uint8_t bandCount, cParametricEQDriver *driver);
    ~cVeskParametricEQ() override;

    static constexpr int kSpectrumTcpIntervalMs = 1000 / 15;
    static constexpr int kSpectrumSerialIntervalMs = 1000 / 2;

    void EntrypointMessage(cTarvoNetMessage &message) override;
    void UpdateNewObject(uint16_t connectionId, uint16_t handle, uint16_t method, uint16_t sourceMethod) override;
    // Sends the spectrum to its subscribers (see above).  Poll thread.
    void Scan() override;
    // Drops the link's subscriptions, then tells the source whether any are
    // left.  Link thread, registry lock held.
    void ConnectionFinished(uint16_t connectionId) override;
    // The source of the spectrum (null: none).  Owner thread, while delivery
    // is held off; the source must outlive its setting.
    void SetSpectrumSource(spectrum::cSource *source);

    // State access for the owner and tests (poll thread, or before delivery).
    uint8_t BandCount() const { return mBandCount; }
    const sEqBand &Band(uint8_t band) const { return mBands[band]; }
    int16_t Level() const { return mLevel; }
    uint8_t Bypass() const { return mBypass; }

private:
    void Flatten();
    // Fills mMessage with the parameter code and the payload of that
    // parameter's current value and hands it to Inform.
    void Publish(uint16_t parameter);
    // Sets message's payload to the current value of parameter 0x8001,
    // 0x8002 or 0x8003 (the same for a publication and an update-now
    // answer); false, leaving message alone, for any other parameter.
    bool FillParameter(cTarvoNetMessage &message, uint16_t parameter) const;
    void FillAllBands(cTarvoNetMessage &message) const;
    void FillPackedBlock(cTarvoNetMessage &message) const;
    bool ReadPackedBlock(const cTarvoNetMessage &message);
    void DriverSetBand(uint8_t band);
    void DriverSetLevel();
    void SendSpectrum();
    void UpdateSpectrumWanted();

    uint8_t mBandCount;
    std::vector<sEqBand> mBands; // mBandCount entries
    int16_t mLevel = 0;
    uint8_t mBypass = 0;
    cParametricEQDriver *mDriver; // not owned

    // The spectrum: poll thread (owner while delivery is held off).
    struct sSpectrumSent {
        uint16_t connectionId, handle;
        int64_t atMs;
    };
    spectrum::cSource *mSpectrum = nullptr;
    std::vector<sSpectrumSent> mSpectrumSent;
};
