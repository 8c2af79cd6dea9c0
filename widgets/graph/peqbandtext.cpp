/*
 * Turns a band's raw codes into display words, without state. TypeUsesGain and TypeUsesQ tell a
 * caller which of DbText and QText make sense for a type, so they are asked before those texts are
 * added.
 */
#include "widgets/graph/peqbandtext.h"

#include <algorithm>
#include <cmath>

#include "eq/peqmath.h"
#include "eq/peqranges.h"
#include "widgets/valueformats.h"

namespace peqtext {

QString FilterTypeName(uint8_t type)
{
    switch (type) {
    case peq::kBell: return QStringLiteral("Bell");
    case peq::kLowShelf: return QStringLiteral("Low shelf");
    case peq::kHighShelf: return QStringLiteral("High shelf");
    case peq::kNotch: return QStringLiteral("Notch");
    case peq::kLowPass: return QStringLiteral("Low-pass");
    case peq::kHighPass: return QStringLiteral("High-pass");
    default: return QStringLiteral("Type %1").arg(type);
    }
}

QString BellStyleName(uint8_t style)
{
    return style == 0 ? QStringLiteral("Proportional-Q bell") : QStringLiteral("Constant-Q bell");
}

QString BandKindName(uint8_t type, uint8_t style)
{
    // The band's on/off bit is no part of the style.
    return type == peq::kBell ? BellStyleName(peq::bellStyle(style)) : FilterTypeName(type);
}

bool TypeUsesQ(uint8_t type)
{
    return type == peq::kBell || type == peq::kNotch;
}

bool TypeUsesGain(uint8_t type)
{
    return type == peq::kBell || type == peq::kLowShelf || type == peq::kHighShelf;
}

QString FrequencyText(double hz)
{
    return QString::fromStdString(valueformat::FrequencyWords(static_cast<float>(hz)));
}

QString DbText(double dB)
{
    QString number = QString::number(dB, 'f', 1);
    // The sign is judged on the rounded text, not on dB: -0.04 rounds to "-0.0" and loses its
    // minus, 0.04 rounds to "0.0" and gets no plus, and 2.44 becomes "+2.4".
    if (number == QStringLiteral("-0.0"))
        number = QStringLiteral("0.0");
    if (dB > 0.0 && number != QStringLiteral("0.0"))
        number.prepend(QLatin1Char('+'));
    return number + QStringLiteral(" dB");
}

QString QText(uint8_t type, uint16_t qCode)
{
    // A notch keeps its depth index in the upper byte of the Q code, limited to 3: 0x0250 gives
    // depth 2, and 0x0900 gives 3 instead of 9.
    if (type == peq::kNotch)
        return QStringLiteral("depth %1").arg(std::min(qCode / 256, 3));
    return QStringLiteral("Q ") + QString::number(peq::qCodeToQ(qCode), 'f', 2);
}

} // namespace peqtext
