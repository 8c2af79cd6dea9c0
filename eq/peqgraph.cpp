#include "peqgraph.h"

#include "../platform/platform.h"
#include "peqcurve.h"
#include "peqmath.h"

static const char kUnitName[] = "peqgraph";

cPEQGraphNetObject::cPEQGraphNetObject(cPEQCurveModel &model, const char *name)
    : cNetObject(name, 2, 0), mModel(model)
{
}

cPEQGraphNetObject::~cPEQGraphNetObject()
{
    Unregister();
}

void cPEQGraphNetObject::EntrypointMessage(cTarvoNetMessage &message)
{
    switch (message.mMethod) {
    case M_GRAPH_BAND_COEFFS: {
        if (!PayloadCovers(message, 21, kUnitName, __LINE__))
            return;
        const uint8_t band = message.GetUChar(0);
        int32_t stored[5];
        for (int k = 0; k < 5; ++k)
            stored[k] = message.GetLong(static_cast<uint16_t>(1 + 4 * k));
        if (!mModel.updateBandCurve(band, stored))
            REPORT("Graph Band number out-of-range = %d", band);
        return;
    }
    case M_GRAPH_LEVEL:
        if (!PayloadCovers(message, 2, kUnitName, __LINE__))
            return;
        mModel.setLevelLine(peq::fromOffsetBinary(message.GetUShort(0)));
        return;
    default:
        cNetObject::EntrypointMessage(message);
        return;
    }
}
