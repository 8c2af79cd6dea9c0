/*
 * Translates between the controls and the EQ object. A control's message changes one value in
 * mBands, and BandUpdate designs the band's coefficients, shows them to the graph and sends the EQ
 * a complete band record. In the other direction the EQ's band messages are stored, told to the
 * controls where they differ, and designed again for the graph. Coefficients are not kept here;
 * they are computed from the user values whenever needed. Two pieces of state link separate
 * messages: mSelectedBand, the band that type and style messages act on, and mTold, the values
 * last told to the controls, which keeps unchanged ones from being repeated.
 */
#include "eq/veskparamint.h"

#include <algorithm>

#include "control/sysbuild.h"
#include "eq/eqwiring.h"
#include "eq/peqranges.h"
#include "eq/veskparameq.h"
#include "platform/platform.h"

static const char kUnitName[] = "veskparamint";

cVeskParametricEqIntermediate::cVeskParametricEqIntermediate(const char *name, uint8_t bandCount,
                                                             const char *eqName, const char *secondEqName)
    : cIntermediateBase(name, 26, 0), mBandCount(bandCount), mBands(bandCount)
{
    cSystemBuilder *builder = GetSystemBuilder();
    if (!builder)
        return; // nothing to link with: the object still works on direct messages
    // The callback turns a row's end into an object name: this object, the EQ, or null for an end
    // that is neither of them.
    RequestLinks(*builder, kEqLinks, kEqLinkCount, [this, eqName](const sLinkEnd &end) -> const char * {
        switch (end.object) {
        case eLinkObject::kIntermediate: return GetName();
        case eLinkObject::kEqObject: return eqName;
        default: return nullptr;
        }
    });
    if (secondEqName) {
        // The second EQ only follows: the rows this object owns, none of
        // them with update-now.
        for (const sParameterLinkRow &row : kEqLinks) {
            if (row.owner.object != eLinkObject::kIntermediate)
                continue;
            sParameterLinkingItem item = LinkItem(row, GetName(), secondEqName);
            item.updateNow = kUpdateLater;
            builder->AddParameterLink(item);
        }
    }
}

cVeskParametricEqIntermediate::~cVeskParametricEqIntermediate()
{
    // Done before the members and this class's overrides go away, so that the object is still
    // whole while it leaves the registry.
    Unregister();
}

// Gives the frequency codes a shelf may use, which depend on the band's place in the EQ. On false
// the outputs are untouched, and callers then publish or send no range.
bool cVeskParametricEqIntermediate::ShelfRange(uint8_t bandCount, uint8_t band, uint16_t &minimum,
                                               uint16_t &maximum)
{
    peq::sCodeRange range;
    switch (peq::shelfFrequencyRange(bandCount, band, range)) {
    case peq::eRangeStatus::kFound:
        minimum = static_cast<uint16_t>(range.minimum);
        maximum = static_cast<uint16_t>(range.maximum);
        return true;
    case peq::eRangeStatus::kUnknownBandCount:
        REPORT("Unknown number of bands"); // for the minimum
        REPORT("Unknown number of bands"); // and for the maximum
        return false;
    default:
        REPORT("Band number out of range");
        return false;
    }
}

// Takes unsigned so that callers can pass a difference of method codes without narrowing it first;
// a value such as 256 would otherwise turn into band 0.
bool cVeskParametricEqIntermediate::BandInRange(unsigned band) const
{
    if (band < mBandCount)
        return true;
    REPORT("Band number out of range");
    return false;
}

// Works from the band's user values alone and ignores mBypass, so the graph keeps showing the set
// curve while the whole EQ is bypassed. out is written on success only.
bool cVeskParametricEqIntermediate::DesignBand(uint8_t band, peq::FixedBiquad &out) const
{
    const sBandValues &v = mBands[band];
    peq::Biquad c;
    const double hz = peq::frequencyCodeToHz(v.frequency);
    const double q = peq::qCodeToQ(v.q);
    // The style value also says whether the band is off. An off band gets the bypass design, in
    // which its gain takes no part, though the gain stays stored for when the band is turned on
    // again.
    const bool ok = peq::bandIsOff(v.style)
                        ? peq::designBypass(v.type, hz, q, c)
                        : peq::designBand(v.type, peq::bellStyle(v.style), peq::gainCodeToDb(v.gain), hz, q, c);
    if (!ok) {
        REPORT("Unknown filter type!!");
        return false;
    }
    out = peq::toFixed(c);
    return true;
}

// Readdresses mMessage and sets its length, so it comes before the payload is written. Whatever
// mMessage held is lost: finish and send one publication before beginning the next.
void cVeskParametricEqIntermediate::BeginPublication(uint16_t parameter, uint16_t length)
{
    mMessage.mConnectionId = kNoObject;
    mMessage.mDestination = kNoObject;
    mMessage.mSource = mHandle;
    mMessage.mMethod = parameter;
    mMessage.SetLength(length);
}

// Informs the subscribers and remembers the value for codes in the told range. With kIfChanged a
// value equal to the last one told is dropped; with kAlways it is sent regardless. Codes outside
// the range are passed on without being remembered.
void cVeskParametricEqIntermediate::InformControls(const cTarvoNetMessage &message, eTell tell)
{
    const unsigned at = static_cast<unsigned>(message.mMethod) - kToldFirst;
    // For a code below kToldFirst the unsigned subtraction wraps round, so the code itself is
    // compared as well.
    if (message.mMethod < kToldFirst || at >= kToldCount) {
        Inform(message);
        return;
    }
    // M_PEQ_Q's third byte names the band of a control's change, not a value.
    const uint16_t valueLength = message.mMethod == M_PEQ_Q ? 2 : 4;
    sTold now;
    now.told = true;
    // Bounded by the received length, so a short message is not read past its end, and by the
    // value's own size, so extra bytes do not count as a change.
    now.length = static_cast<uint8_t>(std::min(message.GetLength(), valueLength));
    for (uint16_t i = 0; i < now.length; ++i)
        now.bytes[i] = message.GetUChar(i);
    sTold &last = mTold[at];
    if (tell == eTell::kIfChanged && last.told && last.length == now.length && last.bytes == now.bytes)
        return;
    // Remembered under kAlways too, and before Inform, so the same value coming back from the EQ
    // under kIfChanged is recognised and stays quiet.
    last = now;
    Inform(message);
}

void cVeskParametricEqIntermediate::PublishUShort(uint16_t parameter, uint16_t value, eTell tell)
{
    BeginPublication(parameter, 2);
    mMessage.SetUShort(value, 0);
    InformControls(mMessage, tell);
}

void cVeskParametricEqIntermediate::PublishUChar(uint16_t parameter, uint8_t value, eTell tell)
{
    BeginPublication(parameter, 1);
    mMessage.SetUChar(value, 0);
    InformControls(mMessage, tell);
}

void cVeskParametricEqIntermediate::PublishRange(uint16_t parameter, uint16_t minimum, uint16_t maximum,
                                                 eTell tell)
{
    BeginPublication(parameter, 4);
    mMessage.SetUShort(minimum, 0);
    mMessage.SetUShort(maximum, 2);
    InformControls(mMessage, tell);
}

// The coefficients come from the caller and the user values from mBands. This lets BandUpdate send
// bypass coefficients together with the real gain, frequency and Q, which the EQ then stores and
// publishes unharmed.
void cVeskParametricEqIntermediate::FillBandRecord(uint8_t band, const peq::FixedBiquad &coefficients,
                                                   sEqBand &record) const
{
    const sBandValues &v = mBands[band];
    for (int k = 0; k < 5; ++k)
        record.coefficients[k] = coefficients[static_cast<size_t>(k)];
    record.gain = v.gain;
    record.frequency = v.frequency;
    record.q = v.q;
    record.type = v.type;
    record.style = v.style;
}

void cVeskParametricEqIntermediate::FillBandView(cTarvoNetMessage &message, uint8_t band,
                                                 const peq::FixedBiquad &stored) const
{
    sEqBand record;
    FillBandRecord(band, stored, record);
    message.SetLength(kBandViewLength);
    message.SetUChar(band, 0);
    WriteBandRecord(message, 1, record);
    // StoreBand sets known, so the last byte tells a display whether the values have come from an
    // EQ.
    message.SetUChar(mBands[band].known ? 1 : 0, kBandViewLength - 1);
}

// Sends the band twice, as bare coefficients and as a full view with the user values. Both use
// Inform directly, so they go out even when nothing has changed.
void cVeskParametricEqIntermediate::PublishBand(uint8_t band, const peq::FixedBiquad &stored)
{
    BeginPublication(M_PEQ_BAND_COEFFS, kBandCoeffsLength);
    mMessage.SetUChar(band, 0);
    for (int k = 0; k < 5; ++k)
        mMessage.SetLong(stored[static_cast<size_t>(k)], static_cast<uint16_t>(1 + 4 * k));
    Inform(mMessage);
    BeginPublication(M_PEQ_BAND_VIEW, kBandViewLength);
    FillBandView(mMessage, band, stored);
    Inform(mMessage);
}

// Carries a control's change outward: the graph first, then the EQ. The values must be in mBands
// already, since the whole band is built from there, and band must be in range.
void cVeskParametricEqIntermediate::BandUpdate(uint8_t band)
{
    peq::FixedBiquad designed;
    if (!DesignBand(band, designed))
        return; // the EQ and the graph keep the band's previous coefficients
    PublishBand(band, designed);

    const sBandValues &v = mBands[band];
    peq::FixedBiquad toEq = designed;
    // Under bypass the graph has been given the real curve above, while the EQ gets pass-through
    // coefficients designed for the same type, frequency and Q.
    if (mBypass) {
        peq::Biquad c;
        if (peq::designBypass(v.type, peq::frequencyCodeToHz(v.frequency), peq::qCodeToQ(v.q), c))
            toEq = peq::toFixed(c);
    }
    sEqBand record;
    FillBandRecord(band, toEq, record);
    BeginPublication(M_EQ_BAND_SET, kIntermediateBandSetLength);
    mMessage.SetUChar(band, 0);
    WriteBandRecord(mMessage, 1, record);
    mMessage.SetUChar(0, kIntermediateBandSetLength - 1); // carries nothing
    Inform(mMessage);
}

bool QRangeForType(uint8_t type, uint16_t &minimum, uint16_t &maximum)
{
    peq::sCodeRange range{};
    // Types without a Q range give false and leave the outputs as they were.
    if (peq::qRange(type, range) != peq::eRangeStatus::kFound)
        return false;
    minimum = static_cast<uint16_t>(range.minimum);
    maximum = static_cast<uint16_t>(range.maximum);
    return true;
}

// Tells the controls the limits that go with a filter type. Shelf limits also depend on
// mSelectedBand, which must be set before the call. Shelves and the two pass filters publish no Q
// range, so the controls keep the last one they heard.
void cVeskParametricEqIntermediate::RangePublication(uint8_t type, eTell tell)
{
    switch (type) {
    case peq::kBell:
        PublishRange(M_PEQ_FREQ_RANGE_0, kFullRangeMin, kFullRangeMax, tell);
        PublishRange(M_PEQ_Q_RANGE, kBellQMin, kBellQMax, tell);
        return;
    case peq::kLowShelf:
    case peq::kHighShelf: {
        uint16_t minimum = 0, maximum = 0;
        if (ShelfRange(mBandCount, mSelectedBand, minimum, maximum))
            PublishRange(M_PEQ_FREQ_RANGE_0, minimum, maximum, tell);
        return;
    }
    case peq::kNotch:
        PublishRange(M_PEQ_FREQ_RANGE_0, kFullRangeMin, kFullRangeMax, tell);
        PublishRange(M_PEQ_Q_RANGE, kNotchQMin, kNotchQMax, tell);
        return;
    case peq::kLowPass:
    case peq::kHighPass:
        PublishRange(M_PEQ_FREQ_RANGE_0, kFullRangeMin, kFullRangeMax, tell);
        return;
    default:
        REPORT("Unknown filter type!!");
        return;
    }
}

void cVeskParametricEqIntermediate::ControlBroadcast(eTell tell)
{
    // Indexed without a test: code that sets mSelectedBand from a message checks it with
    // BandInRange first, and that has to stay so.
    const sBandValues &selected = mBands[mSelectedBand];
    PublishUChar(M_PEQ_TYPE, selected.type, tell);
    RangePublication(selected.type, tell);
    // The controls of bands 0 to 3; a smaller EQ has no values for the rest.
    for (uint8_t b = 0; b < 4 && b < mBandCount; ++b) {
        PublishUShort(static_cast<uint16_t>(M_PEQ_GAIN_0 + b), peq::toOffsetBinary(mBands[b].gain), tell);
        PublishUShort(static_cast<uint16_t>(M_PEQ_FREQ_0 + b), mBands[b].frequency, tell);
    }
    // Q and style, like the type above, have one code for the whole EQ and so show the selected
    // band, while gain and frequency have a code per band.
    PublishUShort(M_PEQ_Q, mBands[mSelectedBand].q, tell);
    PublishUChar(M_PEQ_STYLE, mBands[mSelectedBand].style, tell);
}

// The record's coefficients are read but not kept; DesignBand computes them again from the user
// values. The caller has checked both the band number and the message length.
void cVeskParametricEqIntermediate::StoreBand(uint8_t band, const cTarvoNetMessage &message, uint16_t recordOffset)
{
    const sEqBand record = ReadBandRecord(message, recordOffset);
    sBandValues &v = mBands[band];
    v.gain = record.gain;
    v.frequency = record.frequency;
    v.q = record.q;
    v.type = record.type;
    v.style = record.style;
    v.known = true;
}

// A case that ends in break has its message passed on to the subscribers at the bottom; one that
// returns does not. Payloads that are too short and bands out of range therefore change nothing
// and are not passed on.
void cVeskParametricEqIntermediate::EntrypointMessage(cTarvoNetMessage &message)
{
    const uint16_t code = message.mMethod;
    switch (code) {
    case M_EQ_BAND_SET: {
        if (!PAYLOAD_COVERS(message, kBandSetLength))
            return;
        const uint8_t band = message.GetUChar(0);
        if (!BandInRange(band))
            return;
        // The values are stored before the broadcast and the design, as both read mBands.
        StoreBand(band, message, 1);
        // One band changed (this intermediate's own change coming back, a
        // marker, another display): the controls hear only what it changed.
        ControlBroadcast(eTell::kIfChanged);
        peq::FixedBiquad designed;
        if (DesignBand(band, designed))
            PublishBand(band, designed);
        break;
    }
    case M_EQ_ALL_BANDS:
        if (!PAYLOAD_COVERS(message, AllBandsLength(mBandCount)))
            return;
        for (uint8_t b = 0; b < mBandCount; ++b) {
            StoreBand(b, message, static_cast<uint16_t>(kBandRecordSize * b));
            peq::FixedBiquad designed;
            if (DesignBand(b, designed))
                PublishBand(b, designed);
        }
        mBypass = message.GetUChar(static_cast<uint16_t>(kBandRecordSize * mBandCount));
        // A whole state (a link's start, a flatten, a preset, an undo): the
        // controls hear what it changed, every value the first time.
        ControlBroadcast(eTell::kIfChanged);
        break;
    case M_EQ_LEVEL:
        if (!PAYLOAD_COVERS(message, 2))
            return;
        mLevel = message.GetShort(0);
        // The EQ's level is signed and the controls use offset binary; M_PEQ_LEVEL below converts
        // the other way.
        PublishUShort(M_PEQ_LEVEL, peq::toOffsetBinary(mLevel));
        break;
    case M_EQ_BYPASS:
        if (!PAYLOAD_COVERS(message, 1))
            return;
        mBypass = message.GetUChar(0);
        PublishUChar(M_PEQ_BYPASS, mBypass);
        break;
    case M_PEQ_LEVEL:
        if (!PAYLOAD_COVERS(message, 2))
            return;
        mLevel = peq::fromOffsetBinary(message.GetUShort(0));
        // The EQ is sent its own signed form, while other controls get the original message
        // through InformControls at the end.
        BeginPublication(M_EQ_LEVEL, 2);
        mMessage.SetShort(mLevel, 0);
        Inform(mMessage);
        break;
    case M_PEQ_GAIN_0:
    case M_PEQ_GAIN_0 + 1:
    case M_PEQ_GAIN_0 + 2:
    case M_PEQ_GAIN_0 + 3: {
        // Four codes exist whatever the band count, so a two-band EQ refuses M_PEQ_GAIN_0 + 2 and
        // + 3 here, before mBands is indexed.
        if (!PAYLOAD_COVERS(message, 2) || !BandInRange(code - M_PEQ_GAIN_0))
            return;
        // Moving a band's gain also selects that band: after M_PEQ_GAIN_0 + 2, a type or style
        // message changes band 2. Frequency and Q messages select in the same way.
        mSelectedBand = static_cast<uint8_t>(code - M_PEQ_GAIN_0);
        mBands[mSelectedBand].gain = peq::fromOffsetBinary(message.GetUShort(0));
        BandUpdate(mSelectedBand);
        break;
    }
    case M_PEQ_FREQ_0:
    case M_PEQ_FREQ_0 + 1:
    case M_PEQ_FREQ_0 + 2:
    case M_PEQ_FREQ_0 + 3: {
        if (!PAYLOAD_COVERS(message, 2) || !BandInRange(code - M_PEQ_FREQ_0))
            return;
        mSelectedBand = static_cast<uint8_t>(code - M_PEQ_FREQ_0);
        mBands[mSelectedBand].frequency = message.GetUShort(0);
        BandUpdate(mSelectedBand);
        break;
    }
    case M_PEQ_Q: {
        // The two-byte form sets band 0; a third byte names the band, so
        // every band's Q can be set.
        if (!PAYLOAD_COVERS(message, 2))
            return;
        // The length decides the form. Two bytes mean band 0; with the third byte present, its
        // value is the band and is range-checked like any other.
        const uint8_t band = message.GetLength() >= kBandQLength ? message.GetUChar(kBandQLength - 1) : 0;
        if (!BandInRange(band))
            return;
        mSelectedBand = band;
        mBands[band].q = message.GetUShort(0);
        BandUpdate(band);
        break;
    }
    case M_PEQ_TYPE:
        // The message names no band, so it applies to the one selected last.
        if (!PAYLOAD_COVERS(message, 1) || !BandInRange(mSelectedBand))
            return;
        mBands[mSelectedBand].type = message.GetUChar(0);
        BandUpdate(mSelectedBand);
        // A new type can bring new limits, so the controls are told them once the type is stored.
        RangePublication(mBands[mSelectedBand].type);
        break;
    case M_PEQ_STYLE:
        if (!PAYLOAD_COVERS(message, 1) || !BandInRange(mSelectedBand))
            return;
        mBands[mSelectedBand].style = message.GetUChar(0);
        BandUpdate(mSelectedBand);
        break;
    case M_PEQ_BYPASS:
        if (!PAYLOAD_COVERS(message, 1))
            return;
        mBypass = message.GetUChar(0);
        // The EQ gets the flag first and then new coefficients for the bands. mBypass has to be
        // stored before the loop because BandUpdate chooses by it between pass-through and the
        // real design; on leaving bypass, the design is computed again from the untouched mBands.
        PublishUChar(M_EQ_BYPASS, mBypass);
        for (uint8_t b = 0; b < mBandCount; ++b)
            BandUpdate(b);
        break;
    case M_PEQ_FLATTEN:
        if (!PAYLOAD_COVERS(message, 1))
            return;
        // A zero byte is accepted but does nothing.
        if (message.GetUChar(0) != 0) {
            // Given after any value a control holds that no scan has taken
            // yet, so the flat state the EQ answers with sets every control.
            mTold.fill(sTold{});
            // mBands is left alone here. The EQ flattens itself and publishes its bands, and the
            // values change when that M_EQ_ALL_BANDS message arrives.
            BeginPublication(M_EQ_FLATTEN, 0);
            Inform(mMessage);
        }
        return; // not republished
    default:
        cIntermediateBase::EntrypointMessage(message);
        return;
    }
    // Passes the received message on with kAlways, so other controls of the same value follow, and
    // mTold takes it over.
    InformControls(message, eTell::kAlways);
}

// Answers one object that asks for a current value: sourceMethod picks the value and method is the
// code the receiver expects. Answers skip InformControls, so mTold is unchanged and later
// publications to the others are not suppressed.
void cVeskParametricEqIntermediate::UpdateNewObject(uint16_t connectionId, uint16_t handle, uint16_t method,
                                                    uint16_t sourceMethod)
{
    mMessage.mConnectionId = connectionId;
    mMessage.mDestination = handle;
    mMessage.mSource = mHandle;
    mMessage.mMethod = method;
    // The three helpers set just length and payload and rely on the address written above.
    auto sendUShort = [&](uint16_t value) {
        mMessage.SetLength(2);
        mMessage.SetUShort(value, 0);
        SendNetMessage(mMessage);
    };
    auto sendUChar = [&](uint8_t value) {
        mMessage.SetLength(1);
        mMessage.SetUChar(value, 0);
        SendNetMessage(mMessage);
    };
    auto sendRange = [&](uint16_t minimum, uint16_t maximum) {
        mMessage.SetLength(4);
        mMessage.SetUShort(minimum, 0);
        mMessage.SetUShort(maximum, 2);
        SendNetMessage(mMessage);
    };

    switch (sourceMethod) {
    case M_EQ_BAND_SET:
        REPORT("M_EQ_BAND_SET - NYI");
        return;
    case M_PEQ_LEVEL:
        sendUShort(peq::toOffsetBinary(mLevel));
        return;
    case M_PEQ_GAIN_0:
    case M_PEQ_GAIN_0 + 1:
    case M_PEQ_GAIN_0 + 2:
    case M_PEQ_GAIN_0 + 3:
        if (BandInRange(sourceMethod - M_PEQ_GAIN_0))
            sendUShort(peq::toOffsetBinary(mBands[sourceMethod - M_PEQ_GAIN_0].gain));
        return;
    case M_PEQ_FREQ_0:
    case M_PEQ_FREQ_0 + 1:
    case M_PEQ_FREQ_0 + 2:
    case M_PEQ_FREQ_0 + 3:
        if (BandInRange(sourceMethod - M_PEQ_FREQ_0))
            sendUShort(mBands[sourceMethod - M_PEQ_FREQ_0].frequency);
        return;
    case M_PEQ_Q:
        // The answer has two bytes and cannot name a band, so it gives band 0, just as the
        // two-byte form sets band 0.
        if (BandInRange(0))
            sendUShort(mBands[0].q);
        return;
    case M_PEQ_TYPE:
        if (BandInRange(mSelectedBand))
            sendUChar(mBands[mSelectedBand].type);
        return;
    case M_PEQ_STYLE:
        if (BandInRange(mSelectedBand))
            sendUChar(mBands[mSelectedBand].style);
        return;
    case M_PEQ_BYPASS:
        sendUChar(mBypass);
        return;
    case M_PEQ_BAND_COEFFS:
        // A payload holds one band, so a four-band EQ answers with up to four messages; a band
        // whose design fails is left out and the rest still follow.
        for (uint8_t b = 0; b < mBandCount; ++b) {
            peq::FixedBiquad designed;
            if (!DesignBand(b, designed))
                continue;
            mMessage.SetLength(kBandCoeffsLength);
            mMessage.SetUChar(b, 0);
            for (int k = 0; k < 5; ++k)
                mMessage.SetLong(designed[static_cast<size_t>(k)], static_cast<uint16_t>(1 + 4 * k));
            SendNetMessage(mMessage);
        }
        return;
    case M_PEQ_BAND_VIEW:
        for (uint8_t b = 0; b < mBandCount; ++b) {
            peq::FixedBiquad designed;
            if (!DesignBand(b, designed))
                continue;
            // Sets the length itself, which is why no BeginPublication is needed; that would also
            // overwrite the receiver's address.
            FillBandView(mMessage, b, designed);
            SendNetMessage(mMessage);
        }
        return;
    case M_PEQ_FREQ_RANGE_0:
    case M_PEQ_FREQ_RANGE_0 + 1:
    case M_PEQ_FREQ_RANGE_0 + 2:
    case M_PEQ_FREQ_RANGE_0 + 3: {
        if (!BandInRange(sourceMethod - M_PEQ_FREQ_RANGE_0))
            return;
        // Asking for a band's range selects it too. After a request for M_PEQ_FREQ_RANGE_0 + 1,
        // requests for type, style or Q range are answered for band 1.
        mSelectedBand = static_cast<uint8_t>(sourceMethod - M_PEQ_FREQ_RANGE_0);
        const uint8_t type = mBands[mSelectedBand].type;
        switch (type) {
        case peq::kBell:
        case peq::kNotch:
        case peq::kLowPass:
        case peq::kHighPass:
            sendRange(kFullRangeMin, kFullRangeMax);
            return;
        case peq::kLowShelf:
        case peq::kHighShelf: {
            uint16_t minimum = 0, maximum = 0;
            if (ShelfRange(mBandCount, mSelectedBand, minimum, maximum))
                sendRange(minimum, maximum);
            return;
        }
        default:
            REPORT("Unknown filter type!!");
            return;
        }
    }
    case M_PEQ_Q_RANGE: {
        if (!BandInRange(mSelectedBand))
            return;
        uint16_t minimum = 0, maximum = 0;
        // The limits follow the selected band's type; a type that has none is reported and gets no
        // answer.
        if (QRangeForType(mBands[mSelectedBand].type, minimum, maximum))
            sendRange(minimum, maximum);
        else
            REPORT("Unknown filter type!!");
        return;
    }
    default:
        REPORT("Method undefined at this level, Method = %X", sourceMethod);
        return;
    }
}
