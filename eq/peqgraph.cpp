/*
 * Decodes messages for the graph and passes their contents to the curve model. Each case checks
 * the payload length before reading, so a short message changes nothing. The model then publishes
 * the change and calls its update hook, all within the delivery of the message.
 */
#include "eq/peqgraph.h"

#include "platform/platform.h"
#include "eq/peqcurve.h"
#include "eq/peqmath.h"
#include "eq/veskparameq.h"
#include "eq/veskparamint.h"

static const char kUnitName[] = "peqgraph";

namespace {

// Leaves known false; the model sets it when it stores the values.
sBandSettings Settings(const sEqBand &record)
{
    sBandSettings s;
    s.gain = record.gain;
    s.frequency = record.frequency;
    s.q = record.q;
    s.type = record.type;
    s.style = record.style;
    return s;
}

} // namespace

cPEQGraphNetObject::cPEQGraphNetObject(cPEQCurveModel &model, const char *name)
    : cNetObject(name, 2, 0), mModel(model)
{
}

cPEQGraphNetObject::~cPEQGraphNetObject()
{
    // Done here, while the object is still whole, so that no message reaches a partly destroyed
    // one.
    Unregister();
}

void cPEQGraphNetObject::EntrypointMessage(cTarvoNetMessage &message)
{
    switch (message.mMethod) {
    case M_GRAPH_BAND_COEFFS: {
        if (!PAYLOAD_COVERS(message, 21))
            return;
        const uint8_t band = message.GetUChar(0);
        int32_t stored[5];
        // Byte 0 is the band, so the values start at bytes 1, 5, 9, 13 and 17 and end at 21.
        for (int k = 0; k < 5; ++k)
            stored[k] = message.GetLong(static_cast<uint16_t>(1 + 4 * k));
        if (!mModel.updateBandCurve(band, stored))
            REPORT("Graph Band number out-of-range = %d", band);
        return;
    }
    case M_GRAPH_BAND_VIEW: {
        if (!PAYLOAD_COVERS(message, kBandViewLength))
            return;
        const uint8_t band = message.GetUChar(0);
        const sEqBand record = ReadBandRecord(message, 1);
        const sBandSettings settings = Settings(record);
        // The last byte tells whether the user values are real; if not, null makes the model keep
        // its earlier ones.
        const bool known = message.GetUChar(kBandViewLength - 1) != 0;
        if (!mModel.updateBand(band, record.coefficients, known ? &settings : nullptr))
            REPORT("Graph Band number out-of-range = %d", band);
        return;
    }
    case M_GRAPH_LEVEL:
        if (!PAYLOAD_COVERS(message, 2))
            return;
        mModel.setLevelLine(peq::fromOffsetBinary(message.GetUShort(0)));
        return;
    case M_GRAPH_EQ_BAND: {
        if (!PAYLOAD_COVERS(message, kBandSetLength))
            return;
        const uint8_t band = message.GetUChar(0);
        if (!mModel.setBandSettings(band, Settings(ReadBandRecord(message, 1))))
            REPORT("Graph Band number out-of-range = %d", band);
        return;
    }
    case M_GRAPH_EQ_ALL_BANDS:
        if (!PAYLOAD_COVERS(message, AllBandsLength(mModel.bandCount())))
            return;
        // Record b starts at kBandRecordSize * b, with no band number before it. Each band is
        // published separately, so a snapshot taken meanwhile may hold new values for only some
        // bands.
        for (unsigned b = 0; b < mModel.bandCount(); ++b)
            mModel.setBandSettings(b, Settings(ReadBandRecord(message, static_cast<uint16_t>(kBandRecordSize * b))));
        return;
    default:
        cNetObject::EntrypointMessage(message);
        return;
    }
}
