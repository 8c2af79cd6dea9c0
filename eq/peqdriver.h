// The EQ driver: the audio driver behind the parametric EQ object.  It owns
// the EQ object and hands coefficients and level to the signal path
// installed in it (the JACK path of audio/eqaudiopath.h in the display and
// the unit); with none installed (--no-audio, no server) both operations
// accept their arguments and do nothing.
#pragma once

#include <cstdint>

#include "control/audiodrv.h"

class cVeskParametricEQ;

// Where the driver puts coefficients and level: the audio path installs one
// (audio/eqaudiopath.h); tests install one to watch the EQ's calls.
class cEqSignalPath {
public:
    virtual ~cEqSignalPath() = default;
    // Called on the thread that calls the driver (the poll thread, or the
    // owner thread while the EQ object is being constructed).
    virtual void BandCoefficients(uint8_t band, const int32_t stored[5]) = 0;
    virtual void Level(int16_t level) = 0;
};

class cParametricEQDriver : public cAudioDriver {
public:
    // Creates the EQ object registered under name with bandCount bands (which
    // flattens it and calls this driver back at once).  The four values are
    // stored and not used.  Owner thread.
    cParametricEQDriver(const char *name, uint8_t bandCount, int32_t value1, int32_t value2, int32_t value3,
                        int32_t value4);
    // Destroys the EQ object (which unregisters it).  Owner thread, while the
    // poll thread may be delivering: unregistering waits for the delivery in
    // progress.
    ~cParametricEQDriver() override;

    // One band's five stored coefficient values (b0/8, b1/8, b2/8, -a1/8,
    // -a2/8 in units of 2^-23).  Called by the EQ object on the poll thread
    // (or on the owner thread during construction).  Hands them to the
    // signal path if one is installed; otherwise does nothing.
    void setBandCoefficients(uint8_t band, int32_t c0, int32_t c1, int32_t c2, int32_t c3, int32_t c4);
    // The level in 1/256 dB, 0 while bypassed.  Same threads, same rule.
    void setLevel(int16_t level);

    // Installs (or with null removes) the signal path.  Owner thread, while
    // no message is being delivered to the EQ object.
    void SetSignalPath(cEqSignalPath *path) { mSignalPath = path; }

    cVeskParametricEQ *GetEQ() const;
    // The construction values 1 to 4 as given.  Any thread.
    int32_t StoredValue(int n) const { return n == 1 ? mValue1 : n == 2 ? mValue2 : n == 3 ? mValue3 : mValue4; }

private:
    int32_t mValue1;
    int32_t mValue3;
    int32_t mValue4;
    int32_t mValue2;
    cEqSignalPath *mSignalPath = nullptr; // not owned
};
