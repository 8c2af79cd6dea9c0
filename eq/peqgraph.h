// The graph's net object: receives each band's curve and values and the level
// from the EQ intermediate (the wiring table's kPanelLinks, eq/eqwiring.h)
// and hands them to the curve model the graph window paints.
#pragma once

#include <cstdint>

#include "framework/netobjct.h"

class cPEQCurveModel;

// Methods of the graph's net object.
enum : uint16_t {
    M_GRAPH_BAND_COEFFS = 0x8000, // band number, five signed 32-bit stored coefficients (21 bytes)
    M_GRAPH_LEVEL = 0x8001,       // offset-binary level (2 bytes)
    M_GRAPH_EQ_BAND = 0x8002,     // from the EQ's M_EQ_BAND_SET: band number, band record (29 bytes)
    M_GRAPH_EQ_ALL_BANDS = 0x8003, // from the EQ's M_EQ_ALL_BANDS: n band records, bypass (28 n + 1 bytes)
    M_GRAPH_BAND_VIEW = 0x8005,   // from the intermediate's M_PEQ_BAND_VIEW: band number, band record of the
                                  // display coefficients and user values, values known (30 bytes)
};

// Threads: constructed and destroyed on the owner (GUI) thread;
// EntrypointMessage runs on the poll thread under the registry lock and
// updates the model there (see peqcurve.h for how the model publishes).
class cPEQGraphNetObject : public cNetObject {
public:
    // Registers under name with 2 parameters.  The model must outlive this
    // object.  Owner thread.
    cPEQGraphNetObject(cPEQCurveModel &model, const char *name);
    ~cPEQGraphNetObject() override;

    // 0x8005, the one the window links: the band's curve and, when known,
    // its values, published together (updateBand).  0x8000: the curve alone
    // (updateBandCurve); 0x8001: setLevelLine with the level converted from
    // offset binary; 0x8002 and 0x8003: the user values of one band or of
    // every band (setBandSettings) from an EQ object's band records, for a
    // graph linked straight to an EQ.  A payload shorter than what is read,
    // or a band number at or above the model's band count, is reported and
    // ignored.  Nothing is republished.  Poll thread.
    void EntrypointMessage(cTarvoNetMessage &message) override;

private:
    cPEQCurveModel &mModel;
};
