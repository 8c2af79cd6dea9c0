#include "peqdriver.h"

#include "veskparameq.h"

cParametricEQDriver::cParametricEQDriver(const char *name, uint8_t bandCount, int32_t value1, int32_t value2,
                                         int32_t value3, int32_t value4)
    : mValue1(value1), mValue3(value3), mValue4(value4), mValue2(value2)
{
    mNetObject = new cVeskParametricEQ(name, bandCount, this);
}

cParametricEQDriver::~cParametricEQDriver()
{
    DeleteNetObject();
}

void cParametricEQDriver::setBandCoefficients(uint8_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}

void cParametricEQDriver::setLevel(int16_t) {}

cVeskParametricEQ *cParametricEQDriver::GetEQ() const
{
    return static_cast<cVeskParametricEQ *>(mNetObject);
}
