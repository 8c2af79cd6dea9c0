#include "tools/resgen/picturenames.h"

#include <algorithm>

namespace resgen {

const QList<PictureName> &pictureNames()
{
    static const QList<PictureName> names{
        {"kPicKeyFlattenUp", 1, 1, "the FLATTEN key"},
        {"kPicKeyFlattenDown", 2, 1, "the FLATTEN key, pressed"},
        {"kPicKeyHiResUp", 3, 1, "the HI RES key, lamp dark"},
        {"kPicKeyHiResDown", 4, 1, "the HI RES key, lamp dark, pressed"},
        {"kPicKeyHiResLitUp", 5, 1, "the HI RES key, lamp lit"},
        {"kPicKeyHiResLitDown", 6, 1, "the HI RES key, lamp lit, pressed"},
        {"kPicKeyLoResUp", 7, 1, "the LO RES key, lamp dark"},
        {"kPicKeyLoResDown", 8, 1, "the LO RES key, lamp dark, pressed"},
        {"kPicKeyLoResLitUp", 9, 1, "the LO RES key, lamp lit"},
        {"kPicKeyLoResLitDown", 10, 1, "the LO RES key, lamp lit, pressed"},
        {"kPicFreqScaleLf", 11, 1, "the LF frequency knob's scale, 20 Hz to 200 Hz"},
        {"kPicFreqScaleLm", 12, 1, "the LM frequency knob's scale, 120 Hz to 2 kHz"},
        {"kPicFreqScaleHm", 13, 1, "the HM frequency knob's scale, 500 Hz to 10 kHz"},
        {"kPicFreqScaleHf", 14, 1, "the HF frequency knob's scale, 1.5 kHz to 20 kHz"},
        {"kPicGainScale", 15, 1, "the gain knobs' scale, -10 to +10"},
        {"kPicDbStripLoRes", 16, 1, "the graph's dB strip at low resolution (+-30 dB)"},
        {"kPicDbStripHiRes", 17, 1, "the graph's dB strip at high resolution (+-10 dB)"},
        {"kPicKeyExampleUp", 18, 1, "an EXAMPLE key, lamp dark"},
        {"kPicKeyExampleDown", 19, 1, "an EXAMPLE key, lamp dark, pressed"},
        {"kPicKeyExampleLitUp", 20, 1, "an EXAMPLE key, lamp lit"},
        {"kPicKeyExampleLitDown", 21, 1, "an EXAMPLE key, lamp lit, pressed"},
        {"kPicPanel", 26, 1, "the main window's panel, 612 x 432"},
        {"kPicLogo", 121, 1, "the contact box's logo"},
        {"kPicGainPointerFrame", 1501, 88, "the knob's pointer in the gain colour, one frame per position"},
        {"kPicKnobMask", 1600, 1, "the knob's mask, all white"},
        {"kPicSmallKnobGreen", 1601, 1, "the small knob, green"},
        {"kPicSmallKnobCyan", 1602, 1, "the small knob, cyan"},
        {"kPicSmallKnobGrey", 1603, 1, "the small knob, grey"},
        {"kPicSmallKnobBlue", 1604, 1, "the small knob, blue"},
        {"kPicSmallKnobYellow", 1605, 1, "the small knob, yellow"},
        {"kPicSmallKnobRed", 1606, 1, "the small knob, red"},
        {"kPicSmallKnobMagenta", 1607, 1, "the small knob, magenta"},
        {"kPicSmallPointerFrame", 1608, 29, "the small knob's pointer, one frame per position"},
        {"kPicCentreScale", 1637, 1, "the knob family's centre scale"},
        {"kPicAccentPointerFrame", 31000, 88, "the knob's pointer in the accent colour, one frame per position"},
    };
    return names;
}

QByteArray picturesHeader()
{
    QByteArray h;
    h += "// The program's pictures by name: the resource id of each picture, the\n"
         "// first id of a run of frames with its count.  \":/bitmaps/<id>.bmp\", and\n"
         "// \":/bitmaps/<id>@2x.bmp\" drawn at twice the size (resources/resources.h).\n"
         "//\n"
         "// Written by tools/resgen with the pictures: do not edit.\n"
         "#pragma once\n\n";
    for (const PictureName &n : pictureNames()) {
        h += QByteArray("// ") + n.what + "\n";
        h += QByteArray("inline constexpr int ") + n.name + " = " + QByteArray::number(n.id) + ";\n";
        if (n.count > 1)
            h += QByteArray("inline constexpr int ") + n.name + "Count = " + QByteArray::number(n.count) + ";\n";
    }
    return h;
}

QByteArray namesMismatch(const QSet<int> &written)
{
    QByteArray out;
    QSet<int> named;
    for (const PictureName &n : pictureNames())
        for (int id = n.id; id < n.id + n.count; ++id) {
            named.insert(id);
            if (!written.contains(id))
                out += QByteArray(n.name) + ": picture " + QByteArray::number(id) + " was not drawn\n";
        }
    QList<int> unnamed;
    for (int id : written)
        if (!named.contains(id))
            unnamed.append(id);
    std::sort(unnamed.begin(), unnamed.end());
    for (int id : unnamed)
        out += "picture " + QByteArray::number(id) + " has no name\n";
    return out;
}

} // namespace resgen
