// The program's pictures by name: the resource id of each picture, the
// first id of a run of frames with its count.  ":/bitmaps/<id>.bmp", and
// ":/bitmaps/<id>@2x.bmp" drawn at twice the size (resources/resources.h).
//
// Written by tools/resgen with the pictures: do not edit.
#pragma once

// the FLATTEN key
inline constexpr int kPicKeyFlattenUp = 1;
// the FLATTEN key, pressed
inline constexpr int kPicKeyFlattenDown = 2;
// the HI RES key, lamp dark
inline constexpr int kPicKeyHiResUp = 3;
// the HI RES key, lamp dark, pressed
inline constexpr int kPicKeyHiResDown = 4;
// the HI RES key, lamp lit
inline constexpr int kPicKeyHiResLitUp = 5;
// the HI RES key, lamp lit, pressed
inline constexpr int kPicKeyHiResLitDown = 6;
// the LO RES key, lamp dark
inline constexpr int kPicKeyLoResUp = 7;
// the LO RES key, lamp dark, pressed
inline constexpr int kPicKeyLoResDown = 8;
// the LO RES key, lamp lit
inline constexpr int kPicKeyLoResLitUp = 9;
// the LO RES key, lamp lit, pressed
inline constexpr int kPicKeyLoResLitDown = 10;
// the LF frequency knob's scale, 20 Hz to 200 Hz
inline constexpr int kPicFreqScaleLf = 11;
// the LM frequency knob's scale, 120 Hz to 2 kHz
inline constexpr int kPicFreqScaleLm = 12;
// the HM frequency knob's scale, 500 Hz to 10 kHz
inline constexpr int kPicFreqScaleHm = 13;
// the HF frequency knob's scale, 1.5 kHz to 20 kHz
inline constexpr int kPicFreqScaleHf = 14;
// the gain knobs' scale, -10 to +10
inline constexpr int kPicGainScale = 15;
// the graph's dB strip at low resolution (+-30 dB)
inline constexpr int kPicDbStripLoRes = 16;
// the graph's dB strip at high resolution (+-10 dB)
inline constexpr int kPicDbStripHiRes = 17;
// an EXAMPLE key, lamp dark
inline constexpr int kPicKeyExampleUp = 18;
// an EXAMPLE key, lamp dark, pressed
inline constexpr int kPicKeyExampleDown = 19;
// an EXAMPLE key, lamp lit
inline constexpr int kPicKeyExampleLitUp = 20;
// an EXAMPLE key, lamp lit, pressed
inline constexpr int kPicKeyExampleLitDown = 21;
// the main window's panel, 612 x 432
inline constexpr int kPicPanel = 26;
// the contact box's logo
inline constexpr int kPicLogo = 121;
// the knob's pointer in the gain colour, one frame per position
inline constexpr int kPicGainPointerFrame = 1501;
inline constexpr int kPicGainPointerFrameCount = 88;
// the knob's mask, all white
inline constexpr int kPicKnobMask = 1600;
// the small knob, green
inline constexpr int kPicSmallKnobGreen = 1601;
// the small knob, cyan
inline constexpr int kPicSmallKnobCyan = 1602;
// the small knob, grey
inline constexpr int kPicSmallKnobGrey = 1603;
// the small knob, blue
inline constexpr int kPicSmallKnobBlue = 1604;
// the small knob, yellow
inline constexpr int kPicSmallKnobYellow = 1605;
// the small knob, red
inline constexpr int kPicSmallKnobRed = 1606;
// the small knob, magenta
inline constexpr int kPicSmallKnobMagenta = 1607;
// the small knob's pointer, one frame per position
inline constexpr int kPicSmallPointerFrame = 1608;
inline constexpr int kPicSmallPointerFrameCount = 29;
// the knob family's centre scale
inline constexpr int kPicCentreScale = 1637;
// the knob's pointer in the accent colour, one frame per position
inline constexpr int kPicAccentPointerFrame = 31000;
inline constexpr int kPicAccentPointerFrameCount = 88;
