/*
 * Holds an n-band equaliser's settings and turns incoming messages into state changes, driver
 * calls and publications. A message with a payload has its length tested before it is read, then
 * the state is stored, the driver updated and the subscribers told, either with the message itself
 * or with one that Publish builds from the state. Flatten gives the starting state and can be
 * asked for again later. Outgoing messages built here share one buffer, mMessage, so each must be
 * addressed, filled and sent before the next is begun. The spectrum runs beside this: frames are
 * fetched from a source and sent at a pace kept per subscriber.
 */
#include "eq/veskparameq.h"

#include <chrono>
#include <climits>

#include "platform/platform.h"
#include "eq/peqdriver.h"
#include "eq/peqranges.h"

static const char kUnitName[] = "veskparameq";

// Record layout: five 32-bit coefficients at bytes 0 to 19, then gain, frequency and Q as 16-bit
// values at 20, 22 and 24, type at 26 and style at 27. The message's length has to be set
// beforehand; ReadBandRecord uses the same offsets and must change with it.
void WriteBandRecord(cTarvoNetMessage &message, uint16_t offset, const sEqBand &band)
{
    for (int k = 0; k < 5; ++k)
        message.SetLong(band.coefficients[k], static_cast<uint16_t>(offset + 4 * k));
    message.SetShort(band.gain, static_cast<uint16_t>(offset + 20));
    message.SetUShort(band.frequency, static_cast<uint16_t>(offset + 22));
    message.SetUShort(band.q, static_cast<uint16_t>(offset + 24));
    message.SetUChar(band.type, static_cast<uint16_t>(offset + 26));
    message.SetUChar(band.style, static_cast<uint16_t>(offset + 27));
}

sEqBand ReadBandRecord(const cTarvoNetMessage &message, uint16_t offset)
{
    sEqBand band;
    for (int k = 0; k < 5; ++k)
        band.coefficients[k] = message.GetLong(static_cast<uint16_t>(offset + 4 * k));
    band.gain = message.GetShort(static_cast<uint16_t>(offset + 20));
    band.frequency = message.GetUShort(static_cast<uint16_t>(offset + 22));
    band.q = message.GetUShort(static_cast<uint16_t>(offset + 24));
    band.type = message.GetUChar(static_cast<uint16_t>(offset + 26));
    band.style = message.GetUChar(static_cast<uint16_t>(offset + 27));
    return band;
}

// Keeps bits 23 to 0 and drops the top byte, so values from -8388608 to 8388607 survive the round
// trip. For example -2 (0xFFFFFFFE) becomes FF FF FE.
void Pack24(uint8_t *out, int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    out[0] = static_cast<uint8_t>(v >> 16);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v);
}

int32_t Unpack24(const uint8_t *in)
{
    uint32_t v = (static_cast<uint32_t>(in[0]) << 16) | (static_cast<uint32_t>(in[1]) << 8) | in[2];
    // Bit 23 is the sign. FF FF FE reads as 0x00FFFFFE and is filled up to 0xFFFFFFFE, which is
    // -2; 7F FF FF has the bit clear and stays 8388607.
    if (v & 0x800000u)
        v |= 0xFF000000u;
    return static_cast<int32_t>(v);
}

// The driver must be ready for calls already, because Flatten sends it the level and the bands. A
// null driver is allowed: the object then keeps and publishes state without any output.
cVeskParametricEQ::cVeskParametricEQ(const char *name, uint8_t bandCount, cParametricEQDriver *driver)
    : cNetObject(name, 6, 1), mBandCount(bandCount), mBands(bandCount), mDriver(driver)
{
    Flatten();
}

cVeskParametricEQ::~cVeskParametricEQ()
{
    // Done here, while mBands and this class's overrides still exist; by the time the base
    // destructor runs both are gone.
    Unregister();
}


// Does not test band, so callers pass a number below mBandCount. The stored coefficients go out as
// they are, whatever mBypass says.
void cVeskParametricEQ::DriverSetBand(uint8_t band)
{
    const int32_t *c = mBands[band].coefficients;
    if (mDriver)
        mDriver->setBandCoefficients(band, c[0], c[1], c[2], c[3], c[4]);
}

// Bypass replaces the level with 0 dB at the driver but leaves mLevel alone, so clearing it brings
// the level back: with mLevel at -768 (-3 dB) the driver gets 0 while bypassed and -768
// afterwards.
void cVeskParametricEQ::DriverSetLevel()
{
    if (mDriver)
        mDriver->setLevel(mBypass ? 0 : mLevel);
}

void cVeskParametricEQ::Flatten()
{
    mLevel = 0;
    // Goes straight to the driver because mBypass is cleared further down; level 0 is right with
    // or without bypass.
    if (mDriver)
        mDriver->setLevel(0);
    for (uint8_t i = 0; i < mBandCount; ++i) {
        sEqBand &band = mBands[i];
        for (int k = 0; k < 5; ++k)
            band.coefficients[k] = kFlatCoefficients[k];
        band.gain = kFlatGain;
        // Flat frequencies exist for four bands. With another count type and frequency keep their
        // values and a report is made per band, while coefficients, gain, Q and style are still
        // set.
        if (mBandCount == 4) {
            band.type = 0;
            band.frequency = kFlatFrequency4[i];
        } else {
            REPORT("Unknown number of bands");
        }
        band.q = kFlatQ;
        band.style = 0;
        DriverSetBand(i);
    }
    mBypass = 0;
    // Published once the whole state is flat. The all-bands payload has no level, so that needs
    // its own message.
    Publish(M_EQ_ALL_BANDS);
    Publish(M_EQ_LEVEL);
    Publish(M_EQ_BYPASS);
}

// With four bands the records start at 0, 28, 56 and 84 and the bypass flag is byte 112, the last
// of 113.
void cVeskParametricEQ::FillAllBands(cTarvoNetMessage &message) const
{
    message.SetLength(AllBandsLength(mBandCount));
    for (uint8_t i = 0; i < mBandCount; ++i)
        WriteBandRecord(message, static_cast<uint16_t>(kBandRecordSize * i), mBands[i]);
    message.SetUChar(mBypass, static_cast<uint16_t>(kBandRecordSize * mBandCount));
}

// With four bands: format byte at 0, bands at 1, 24, 47 and 70, level at 93 and 94, bypass at 95,
// 96 bytes in all. A band takes 23 bytes instead of 28 because its five coefficients are packed to
// three bytes each.
void cVeskParametricEQ::FillPackedBlock(cTarvoNetMessage &message) const
{
    message.SetLength(PackedBlockLength(mBandCount));
    message.SetUChar(1, 0);
    for (uint8_t i = 0; i < mBandCount; ++i) {
        const sEqBand &band = mBands[i];
        const uint16_t at = static_cast<uint16_t>(1 + kPackedBandSize * i);
        for (int k = 0; k < 5; ++k)
            Pack24(message.GetDataPointer(static_cast<uint16_t>(at + 3 * k)), band.coefficients[k]);
        message.SetShort(band.gain, static_cast<uint16_t>(at + 15));
        message.SetUShort(band.frequency, static_cast<uint16_t>(at + 17));
        message.SetUShort(band.q, static_cast<uint16_t>(at + 19));
        message.SetUChar(band.type, static_cast<uint16_t>(at + 21));
        message.SetUChar(band.style, static_cast<uint16_t>(at + 22));
    }
    const uint16_t tail = static_cast<uint16_t>(1 + kPackedBandSize * mBandCount);
    message.SetShort(mLevel, tail);
    message.SetUChar(mBypass, static_cast<uint16_t>(tail + 2));
}

bool cVeskParametricEQ::ReadPackedBlock(const cTarvoNetMessage &message)
{
    // Tested before anything is stored, so a false return leaves the settings untouched. On
    // success just the state has changed; the caller updates the driver and publishes.
    if (!PAYLOAD_COVERS(message, PackedBlockLength(mBandCount)))
        return false;
    // Byte 0 is the format byte; it is not read.
    for (uint8_t i = 0; i < mBandCount; ++i) {
        sEqBand &band = mBands[i];
        const uint16_t at = static_cast<uint16_t>(1 + kPackedBandSize * i);
        for (int k = 0; k < 5; ++k)
            band.coefficients[k] = Unpack24(message.GetDataPointer(static_cast<uint16_t>(at + 3 * k)));
        band.gain = message.GetShort(static_cast<uint16_t>(at + 15));
        band.frequency = message.GetUShort(static_cast<uint16_t>(at + 17));
        band.q = message.GetUShort(static_cast<uint16_t>(at + 19));
        band.type = message.GetUChar(static_cast<uint16_t>(at + 21));
        band.style = message.GetUChar(static_cast<uint16_t>(at + 22));
    }
    const uint16_t tail = static_cast<uint16_t>(1 + kPackedBandSize * mBandCount);
    mLevel = message.GetShort(tail);
    mBypass = message.GetUChar(static_cast<uint16_t>(tail + 2));
    return true;
}

void cVeskParametricEQ::Publish(uint16_t parameter)
{
    mMessage.mConnectionId = kNoObject;
    mMessage.mDestination = kNoObject;
    mMessage.mSource = mHandle;
    mMessage.mMethod = parameter;
    // A parameter without a stored value, such as the spectrum, makes FillParameter return false
    // and nothing is sent.
    if (FillParameter(mMessage, parameter))
        Inform(mMessage);
}

bool cVeskParametricEQ::FillParameter(cTarvoNetMessage &message, uint16_t parameter) const
{
    switch (parameter) {
    case M_EQ_ALL_BANDS:
        FillAllBands(message);
        return true;
    case M_EQ_LEVEL:
        message.SetLength(2);
        message.SetShort(mLevel, 0);
        return true;
    case M_EQ_BYPASS:
        message.SetLength(1);
        message.SetUChar(mBypass, 0);
        return true;
    default:
        return false;
    }
}

void cVeskParametricEQ::EntrypointMessage(cTarvoNetMessage &message)
{
    switch (message.mMethod) {
    case M_EQ_BAND_SET: {
        if (!PAYLOAD_COVERS(message, kBandSetLength))
            return;
        const uint8_t band = message.GetUChar(0);
        // Must precede the indexing below: with four bands, number 4 is already refused, and
        // neither driver nor subscribers hear of it.
        if (band >= mBandCount) {
            REPORT("Parametric EQ Band number out-of-range = %d", band);
            return;
        }
        mBands[band] = ReadBandRecord(message, 1);
        DriverSetBand(band);
        Inform(message);
        return;
    }
    case M_EQ_ALL_BANDS:
        if (!PAYLOAD_COVERS(message, AllBandsLength(mBandCount)))
            return;
        for (uint8_t i = 0; i < mBandCount; ++i) {
            mBands[i] = ReadBandRecord(message, static_cast<uint16_t>(kBandRecordSize * i));
            DriverSetBand(i);
        }
        mBypass = message.GetUChar(static_cast<uint16_t>(kBandRecordSize * mBandCount));
        Inform(message);
        return;
    case M_EQ_LEVEL:
        if (!PAYLOAD_COVERS(message, 2))
            return;
        mLevel = message.GetShort(0);
        // While bypassed the new level is just remembered; DriverSetLevel applies it when bypass
        // is cleared.
        if (mBypass == 0 && mDriver)
            mDriver->setLevel(mLevel);
        Inform(message);
        return;
    case M_EQ_BYPASS:
        if (!PAYLOAD_COVERS(message, 1))
            return;
        mBypass = message.GetUChar(0);
        DriverSetLevel();
        Inform(message);
        return;
    case M_EQ_FLATTEN:
        Flatten();
        return;
    case M_EQ_SPECTRUM:
        return; // the EQ's own publication: nothing to take from a peer
    case M_EQ_SPECTRUM_READY:
        if (message.mConnectionId == 0)
            SendSpectrum();
        return;
    case M_EQ_SET_BLOCK:
        if (!ReadPackedBlock(message))
            return;
        // The block also brought the bypass flag, so the level goes through DriverSetLevel rather
        // than straight to the driver.
        DriverSetLevel();
        for (uint8_t i = 0; i < mBandCount; ++i)
            DriverSetBand(i);
        // Subscribers follow parameters, not the packed block, so the new state is told to them as
        // the three parameters it covers.
        Publish(M_EQ_ALL_BANDS);
        Publish(M_EQ_LEVEL);
        Publish(M_EQ_BYPASS);
        return;
    case M_EQ_GET_BLOCK:
        // The answer goes to the requester alone, over the connection the request came on.
        mMessage.mConnectionId = message.mConnectionId;
        mMessage.mDestination = message.mSource;
        mMessage.mSource = mHandle;
        mMessage.mMethod = M_FOUND;
        FillPackedBlock(mMessage);
        SendNetMessage(mMessage);
        return;
    default:
        // The base class goes first because UpdateSpectrumWanted looks at the inform list, which
        // must already show the subscription added or removed.
        cNetObject::EntrypointMessage(message);
        if (message.mMethod == M_ADD_INFORM || message.mMethod == M_REMOVE_INFORM)
            UpdateSpectrumWanted();
        return;
    }
}

void cVeskParametricEQ::SetSpectrumSource(spectrum::cSource *source)
{
    mSpectrum = source;
    // Forgetting the send times lets the new source's first frame go out without waiting for an
    // interval.
    mSpectrumSent.clear();
    UpdateSpectrumWanted();
}

void cVeskParametricEQ::UpdateSpectrumWanted()
{
    if (mSpectrum)
        mSpectrum->SetFramesWanted(InformList(M_EQ_SPECTRUM - kParameterBase) != nullptr);
}

void cVeskParametricEQ::ConnectionFinished(uint16_t connectionId)
{
    // The ended link's subscriptions have to be gone before the list is examined for remaining
    // ones.
    cNetObject::ConnectionFinished(connectionId);
    UpdateSpectrumWanted();
}

void cVeskParametricEQ::Scan()
{
    SendSpectrum();
}

void cVeskParametricEQ::SendSpectrum()
{
    if (!mSpectrum)
        return;
    const sInformListItem *subscribers = InformList(M_EQ_SPECTRUM - kParameterBase);
    mSpectrum->SetFramesWanted(subscribers != nullptr);
    if (!subscribers) {
        mSpectrumSent.clear();
        return;
    }
    spectrum::sFrame frame;
    if (!mSpectrum->FetchFrame(frame))
        return;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    std::vector<uint8_t> full, outputOnly;
    std::vector<sSpectrumSent> sent;
    for (const sInformListItem *item = subscribers; item; item = item->next) {
        // Serial lines are connections 1 to 4.
        const bool serial = item->connectionId >= 1 && item->connectionId <= 4;
        // Stands for "never sent". Halving INT64_MIN keeps now - last from overflowing while still
        // exceeding either interval, so a new subscriber is served at once.
        int64_t last = INT64_MIN / 2;
        for (const sSpectrumSent &s : mSpectrumSent)
            if (s.connectionId == item->connectionId && s.handle == item->handle)
                last = s.atMs;
        // The intervals are 66 ms and, on serial lines, 500 ms. A frame 70 ms after the last one
        // goes to a TCP subscriber and is skipped for a serial one.
        if (now - last < (serial ? kSpectrumSerialIntervalMs : kSpectrumTcpIntervalMs)) {
            // The old time is kept; storing now would restart the wait on each call and could hold
            // the subscriber off for good.
            sent.push_back({item->connectionId, item->handle, last});
            continue;
        }
        std::vector<uint8_t> &bytes = serial ? outputOnly : full;
        // Encoded on first need and reused, so a frame is encoded once per form however many
        // subscribers share it.
        if (bytes.empty())
            bytes = spectrum::EncodeCompact(frame, frame.hasInput && !serial);
        mMessage.mConnectionId = item->connectionId;
        mMessage.mDestination = item->handle;
        mMessage.mSource = mHandle;
        mMessage.mMethod = item->method;
        mMessage.SetLength(static_cast<uint16_t>(bytes.size()));
        for (size_t i = 0; i < bytes.size(); ++i)
            mMessage.SetUChar(bytes[i], static_cast<uint16_t>(i));
        SendNetMessageNoRetry(mMessage);
        sent.push_back({item->connectionId, item->handle, now});
    }
    // Built from the current subscribers, so entries of those that have left drop out.
    mSpectrumSent = std::move(sent);
}

void cVeskParametricEQ::UpdateNewObject(uint16_t connectionId, uint16_t handle, uint16_t method,
                                        uint16_t sourceMethod)
{
    mMessage.mConnectionId = connectionId;
    mMessage.mDestination = handle;
    mMessage.mSource = mHandle;
    mMessage.mMethod = method;
    if (sourceMethod == M_EQ_BAND_SET) {
        REPORT("M_EQ_BAND_SET - Cannot by read");
        return;
    }
    if (sourceMethod == M_EQ_SPECTRUM)
        return; // no value now: the pictures follow as they come
    // mMessage is already addressed, as FillParameter sets just the payload. Codes it does not
    // know go to the base class.
    if (!FillParameter(mMessage, sourceMethod)) {
        cNetObject::UpdateNewObject(connectionId, handle, method, sourceMethod);
        return;
    }
    SendNetMessage(mMessage);
}
