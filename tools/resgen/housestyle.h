// The look shared by every picture: colours, fonts, the brushed panel and
// the places on the main window where pictures meet the panel.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRect>

class QPainter;

namespace resgen {

// Colours of the house style.  One accent (a soft green) marks the things
// the eye should find first; everything else is a neutral charcoal grey.
namespace colour {
inline const QColor kPanelTop{0x30, 0x33, 0x38};
inline const QColor kPanelBottom{0x24, 0x27, 0x2b};
inline const QColor kWell{0x0d, 0x0e, 0x10};      // recess around keys and the display
inline const QColor kDisplay{0x0f, 0x11, 0x14};   // inside the display bezel
inline const QColor kLegend{0xd4, 0xd8, 0xde};    // printed legends
inline const QColor kLegendDim{0x8e, 0x94, 0x9c}; // secondary legends
inline const QColor kAccent{0x5c, 0xd6, 0x8c};    // the one accent colour
inline const QColor kGainPointer{0xb4, 0xc8, 0xe0}; // blue-grey pointer
inline const QColor kLampOff{0x3a, 0x12, 0x12};
inline const QColor kLampOn{0xff, 0x3b, 0x2f};
} // namespace colour

// Main window geometry that pictures have to line up with (client pixels).
namespace layout {
constexpr QRect kGraph{85, 35, 320, 125};       // the graph window
constexpr QRect kStrip{410, 30, 20, 134};       // dB scale strips 16 and 17
constexpr QRect kBezel{76, 24, 364, 158};       // display recess: graph, strip, labels
constexpr int kKnobColumn0 = 59;                // x of the LF knobs
constexpr int kKnobColumnStep = 110;
constexpr int kFreqKnobY = 260;
constexpr int kGainKnobY = 336;
constexpr QSize kKnob{51, 56};
constexpr int kBandBoxOffset = 14;              // value box sits this far above a knob, 12 high
constexpr int kDeckTop = 214;                   // rows of the darker lower deck
constexpr int kDeckBottom = 408;
} // namespace layout

// Knob geometry inside a 51 x 56 knob picture.
namespace knob {
constexpr QPointF kCentre{25.5, 25.5};
constexpr double kRadius = 15.5;       // outer edge of the knob skirt
constexpr double kWellRadius = 17.5;   // scale pictures are pure black inside this
constexpr double kStartDeg = 210.0;    // clockwise from 12 o'clock: about 7 o'clock
constexpr double kSweepDeg = 300.0;    // to about 5 o'clock
// Unit vector of an angle measured clockwise from 12 o'clock, in screen
// coordinates (y down).
QPointF direction(double clockwiseDeg);
} // namespace knob

// The scale the pictures are drawn at: 1 for the pictures the program uses
// at a device pixel ratio of 1, 2 for the @2x set.  Set by main before a
// set is drawn; every drawing function reads it.
void setPictureScale(int scale);
int pictureScale();
// A picture of size picture pixels at the current scale: size x scale
// device pixels with that device pixel ratio, so that painting in picture
// pixels draws on the finer grid.
QImage canvas(QSize size, QImage::Format format = QImage::Format_RGB32);
// Sets picture pixel (x, y): scale x scale device pixels.
void setPicturePixel(QImage &img, int x, int y, QRgb colour);
// Distance from the centre of device pixel (x, y) to c, in picture pixels.
double pixelDistance(const QImage &img, int x, int y, QPointF c);

// Legend font: DejaVu Sans (Condensed), bold or book, at an exact pixel
// size, hinted so that small text stays crisp after antialiasing.  The
// QFont only describes the face: the draw functions below read the font
// files themselves.
QFont legendFont(int pixelSize, bool bold = true, bool condensed = true);

// True when the four font files the legends are drawn from are present.
bool legendFontsPresent();

// Width of text in a legend font, letter spacing included.
double legendWidth(const QFont &font, const QString &text);

// A 32-bit image filled with the brushed panel.  The grain runs along x
// only, so a picture cut out anywhere along one row of the main window is
// identical to any other cut at the same rows; originY is the picture's top
// row on the main window.
QImage brushedPanel(QSize size, int originY);

// Colour of the brushed panel at main-window row y.
QColor panelRow(int y);

// Legend placement on the cap height of the painter's legend font: centred on a
// point, right-aligned to a point, or left-aligned from a point.
void drawCentredText(QPainter &p, const QPointF &centre, const QString &text);
void drawRightText(QPainter &p, const QPointF &rightMid, const QString &text);
void drawLeftText(QPainter &p, const QPointF &leftMid, const QString &text);
} // namespace resgen
