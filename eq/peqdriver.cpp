/*
 * Creates the EQ object and forwards the coefficients and level it sends to the installed signal
 * path, dropping them when there is none.
 */
#include "eq/peqdriver.h"

#include "eq/veskparameq.h"

cParametricEQDriver::cParametricEQDriver(const char *name, uint8_t bandCount, int32_t value1, int32_t value2,
                                         int32_t value3, int32_t value4)
    : mValue1(value1), mValue3(value3), mValue4(value4), mValue2(value2)
{
    // The EQ object calls back during its construction; mSignalPath is already null by then, so
    // those calls do nothing.
    mNetObject = new cVeskParametricEQ(name, bandCount, this);
}

cParametricEQDriver::~cParametricEQDriver()
{
    DeleteNetObject();
}

void cParametricEQDriver::setBandCoefficients(uint8_t band, int32_t c0, int32_t c1, int32_t c2, int32_t c3,
                                              int32_t c4)
{
    if (mSignalPath) {
        const int32_t stored[5] = {c0, c1, c2, c3, c4};
        mSignalPath->BandCoefficients(band, stored);
    }
}

void cParametricEQDriver::setLevel(int16_t level)
{
    if (mSignalPath)
        mSignalPath->Level(level);
}

cVeskParametricEQ *cParametricEQDriver::GetEQ() const
{
    // The cast holds because the constructor stores this type.
    return static_cast<cVeskParametricEQ *>(mNetObject);
}
