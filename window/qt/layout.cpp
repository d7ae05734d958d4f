/*
 * Builds the operator window's element table on first request and answers lookups into it by name,
 * by container and by tab order. Small constexpr makers each start from element() and fill in what
 * one kind needs, modifiers such as hidden() change one field on a copy, and buildLayout() strings
 * the results together before adding the level bars. table() keeps the finished vector, which
 * layoutTable() and findElement() read. The stacking and focus lists hold names only, tied to the
 * table by exact spelling, so adding, renaming or removing an element means changing both. Callers
 * receive views and pointers into static data that stays unchanged once built.
 */
#include "window/qt/layout.h"

#include "window/indicators.h"

#include <array>
#include <string>
#include <vector>

namespace pasteurizer::qt {
namespace {

using namespace colour;
using C = Container;

// Bold is the default here and plain the default in msSansSerif(), so swapping one helper for the
// other also changes the weight unless the flag is passed. The family is a string literal, which
// lets FontChoice hold a bare view of it.
constexpr FontChoice timesNewRoman(double points, bool bold = true) {
    return {"Times New Roman", points, bold};
}
// msSansSerif(12) equals the header's windowFont, family, size and weight alike; Label16 differs
// from its neighbours Label18 and Label23 only by asking for bold.
constexpr FontChoice msSansSerif(double points, bool bold = false) {
    return {"MS Sans Serif", points, bold};
}

// The fields every element has; the makers below add what their kind needs.
constexpr Element element(Kind kind, std::string_view name, C c, Twips box) {
    // Starts from the member defaults of Element: visible, WindowText as fore colour, no
    // background, no fill, and an empty font family, which means no text. A maker that leaves a
    // field alone therefore relies on those defaults, and changing one in the header changes every
    // element that does not set it.
    Element e;
    e.kind = kind;
    e.name = name;
    e.container = c;
    e.box = box;
    return e;
}

// A text element: a label, a text box or a button.
constexpr Element withText(Element e, std::string_view text, Colour fore, std::optional<Colour> back,
                           FontChoice font, Align align) {
    // An empty back has a meaning that depends on the kind set earlier: a label lets its ground
    // show through, a button takes the system face. The kind itself is not checked here, so the
    // caller must pass an element that can carry text.
    e.text = text;
    e.fore = fore;
    e.back = back;
    e.font = font;
    e.align = align;
    return e;
}

// The background is optional because some labels lie directly on the drawing: Label5 is
// transparent so that Image1 behind it stays visible around the caption.
constexpr Element label(std::string_view name, C c, Twips box, std::string_view text, Colour fore,
                        std::optional<Colour> back, FontChoice font, Align align) {
    return withText(element(Kind::Label, name, c, box), text, fore, back, font, align);
}

// Takes a plain Colour where label() takes an optional one, so a text box cannot be declared
// transparent by mistake; the compiler rejects it.
constexpr Element textBox(std::string_view name, C c, Twips box, std::string_view text, Colour fore,
                          Colour back, FontChoice font, Align align) {
    return withText(element(Kind::TextBox, name, c, box), text, fore, back, font, align);
}

// A face colour of nullopt is the system's standard button face.
constexpr Element button(std::string_view name, C c, Twips box, std::string_view text,
                         std::optional<Colour> face, FontChoice font) {
    // Text colour and centring are fixed for buttons, leaving only the face and the font to
    // choose. D0, for example, is dark green with ButtonText lettering.
    return withText(element(Kind::Button, name, c, box), text, ButtonText, face, font, Align::Centre);
}

// The interior goes into back, while fill stays empty until filled() sets it. The outline colour
// is not a parameter: it stays at the default fore colour, WindowText. With Outline::None the form
// shows only through its interior, as with the drops and the level bars.
constexpr Element shape(std::string_view name, C c, Twips box, ShapeForm form, std::optional<Colour> interior,
                        Outline outline) {
    Element e = element(Kind::Shape, name, c, box);
    e.back = interior;
    e.form = form;
    e.outline = outline;
    return e;
}

constexpr Element line(std::string_view name, int x1, int y1, int x2, int y2) {
    // The four numbers are two end points and not a corner with a size, so code that treats every
    // box as a rectangle gets lines wrong. Line12 is stored as {6360, 1920, 6360, 2040}: a
    // vertical stroke 120 twips long, although its width field reads 6360. C{} is the zero
    // enumerator, Form1, so Form1 must stay first in Container.
    return element(Kind::Line, name, C{}, {x1, y1, x2, y2});
}

// A panel starts hidden, and that alone keeps its contents out of sight: most of the elements
// inside carry no hidden flag of their own. Showing a panel would thus reveal them, except those
// that are also wrapped in hidden().
constexpr Element panel(std::string_view name, Twips box) {
    Element e = element(Kind::Panel, name, C{}, box);
    e.back = ButtonFace;
    e.hidden = true;
    return e;
}

// Carries only a place and a size; the picture itself is not named in the table.
constexpr Element image(std::string_view name, Twips box) {
    return element(Kind::Image, name, C{}, box);
}

// This and the modifiers below take the element by value and return the changed copy, so they can
// wrap any maker and be nested, as in hidden(plantLabel(...)). A hidden drawn element still keeps
// its place in the stacking list: LED_LO_LEVEL and Label9 are both in formStack.
constexpr Element hidden(Element e) {
    e.hidden = true;
    return e;
}
// Meant for labels. The width given in the table is then not the final word, since the box follows
// the caption in whichever font the desktop supplies.
constexpr Element fitted(Element e) {
    e.fitted = true;
    return e;
}
// Meant for text boxes. Several of the captions that use it end in a line break, as "PB#2\r\n"
// does, which a single-line box has no row for.
constexpr Element multiLine(Element e) {
    e.multiLine = true;
    return e;
}
// The tip is kept as a view, so it has to be a literal or something else that lives as long as the
// table.
constexpr Element withToolTip(Element e, std::string_view tip) {
    e.toolTip = tip;
    return e;
}
// Lies over the interior that shape() put in back, so where both are set the fill is what shows.
// Shape1 sets both to white.
constexpr Element filled(Element e, Colour fill) {
    e.fill = fill;
    return e;
}

constexpr auto rect = ShapeForm::Rectangle;
constexpr auto rounded = ShapeForm::RoundedRectangle;
constexpr auto circle = ShapeForm::Circle;
constexpr auto oval = ShapeForm::Oval;
constexpr auto solid = Outline::Solid;
constexpr auto none = Outline::None;
constexpr auto centred = Align::Centre;
constexpr auto left = Align::Left;
// The same value as standardFace below, under two names so that each row says what it means:
// see-through for shapes and labels, the system face for buttons. The compiler cannot tell them
// apart, so using the wrong name still builds.
constexpr std::optional<Colour> transparent = std::nullopt;
constexpr std::optional<Colour> standardFace = std::nullopt;

// Title bands share one look.
constexpr Element band(std::string_view name, Twips box, std::string_view text, double points = 21.75) {
    // The size can be overridden for a single band: Label2 asks for 20.25 points, the others take
    // 21.75.
    return label(name, C::Form1, box, text, HighlightText, darkBlue, timesNewRoman(points), centred);
}

// A small bold label of the plant drawing, in ButtonText on CaptionText.
constexpr Element plantLabel(std::string_view name, Twips box, std::string_view text, Align align = left) {
    // CaptionText serves as the background here and not as a text colour, which is easy to misread
    // in the argument order: fore comes first, then back.
    return label(name, C::Form1, box, text, ButtonText, CaptionText, msSansSerif(8.25, true), align);
}

// A line box or a name box of the main window's columns: Times New Roman 20.25 bold, centred.
constexpr Element lineBox(std::string_view name, Twips box, std::string_view text = {},
                          Colour fore = WindowText, Colour back = WindowBackground) {
    // With only a name and a box it yields an empty field in the window colours, which is how
    // boxes such as Text_D2 and Text_S4 start before the logic writes to them. The captioned boxes
    // beside them pass text and colours.
    return textBox(name, C::Form1, box, text, fore, back, timesNewRoman(20.25), centred);
}

std::vector<Element> buildLayout() {
    // Takes the size alone, so everything written with tnr is bold; the plain 14.25 point buttons
    // of the archive panel call timesNewRoman directly with false.
    const auto tnr = [](double points) { return timesNewRoman(points); };
    const FontChoice small = msSansSerif(8.25);
    // Boxes within a panel are measured from that panel's corner: Text1 at 120,120 inside Picture1
    // at 840,8880 lies at 960,9000 in the window. Position in this list does not decide which
    // drawn element covers another, nor the tab order; the name lists further down do.
    std::vector<Element> e{
        // The title band.
        band("Label1", {120, 0, 14895, 615}, "Vatrix for Flash Pasteurizing Process Control"),
        button("Command1", C::Form1, {12960, 120, 1335, 435}, "Reset Model", CaptionText, tnr(9.75)),

        // The left column: user command, sensors, warning lights.
        band("Label4", {120, 720, 4215, 615}, "User Command"),
        button("D0", C::Form1, {120, 1560, 3375, 1155}, "START", darkGreen, tnr(27.75)),
        lineBox("Text_D0", {3600, 1800, 615, 600}, "0", WindowText, white),
        band("Label11", {120, 3000, 4215, 615}, "Sensors"),
        withToolTip(lineBox("Text3", {120, 3840, 3255, 600}, "Temp Limit", WindowText, white), "D2"),
        lineBox("Text_D2", {3600, 3840, 615, 600}),
        withToolTip(lineBox("Text4", {120, 4680, 3255, 600}, " Level Sensor", WindowText, white), "D3"),
        lineBox("Text_D3", {3600, 4680, 615, 600}),
        band("Label17", {120, 5520, 4215, 615}, "Warning Lights"),
        shape("LED_BOIL", C::Form1, {240, 6480, 375, 375}, circle, WindowBackground, solid),
        lineBox("Text7", {840, 6360, 3495, 600}, "Product Boiling", WindowText, yellow),
        shape("LED_FREEZE", C::Form1, {240, 7320, 375, 375}, circle, WindowBackground, solid),
        lineBox("Text8", {840, 7200, 3495, 600}, "Product Freezing", WindowText, cyan),

        // The plant drawing.
        band("Label14", {4560, 720, 6615, 615}, "Process Control Model"),
        filled(shape("Shape1", C::Form1, {4560, 1320, 6615, 6615}, rect, white, solid), white),
        shape("Shape7", C::Form1, {4680, 1440, 2175, 735}, rect, yellow, solid),
        label("Label24", C::Form1, {5040, 1560, 1335, 255}, "Kettlon", ButtonText, yellow,
              msSansSerif(8.25, true), centred),
        line("Line12", 6360, 1920, 6360, 2040),
        line("Line13", 6360, 2040, 6720, 2040),
        line("Line14", 6600, 1920, 6720, 2040),
        line("Line15", 6720, 2040, 6600, 2160),
        shape("Shape13", C::Form1, {6840, 1920, 2415, 255}, rect, InactiveCaption, solid),
        shape("Shape11", C::Form1, {7920, 1560, 375, 135}, rect, red, solid),
        shape("Shape12", C::Form1, {8040, 1680, 135, 255}, rect, red, solid),
        shape("VALVE", C::Form1, {8040, 1920, 135, 255}, rect, red, Outline::InsideSolid),
        plantLabel("Label26", {8400, 1560, 1215, 255}, "Inlet Valve"),
        textBox("Text_VALVE", C::Form1, {8400, 2160, 615, 285}, "Closed", WindowText, WindowBackground, small,
                left),
        shape("Shape14", C::Form1, {9120, 1920, 255, 3735}, rect, InactiveCaption, none),
        shape("Shape4", C::Form1, {8760, 3120, 975, 2655}, rect, transparent, solid),
        shape("LED_HI_LEVEL", C::Form1, {8040, 3840, 615, 135}, rect, WindowBackground, solid),
        plantLabel("Label3", {6960, 4080, 1695, 255}, "High Level Sensor"),
        hidden(shape("LED_LO_LEVEL", C::Form1, {8040, 5640, 615, 135}, rect, WindowBackground, solid)),
        hidden(plantLabel("Label9", {7080, 5280, 1575, 255}, "Low Level Sensor")),
        shape("LED_HEATER", C::Form1, {8760, 5880, 975, 495}, rect, white, solid),
        label("Label12", C::Form1, {9840, 6000, 1335, 375}, "Heater /Chiller", ButtonText, transparent,
              msSansSerif(8.25, true), left),
        textBox("Text_TEMPERATURE", C::Form1, {9840, 4485, 1095, 690}, "70", WindowBackground, darkBlue,
                tnr(27.75), centred),
        plantLabel("Label13", {9840, 5280, 1095, 495}, "Temperature (Deg F)"),
        shape("Shape15", C::Form1, {5265, 2520, 3975, 255}, rect, InactiveCaption, none),
        shape("PUMP", C::Form1, {6480, 2400, 1215, 495}, circle, grey, solid),
        line("Line20", 6840, 2520, 7320, 2760),
        line("Line21", 6840, 2760, 7320, 2520),
        plantLabel("Label10", {6720, 3000, 855, 255}, " Pump", centred),
        textBox("text_PUMP", C::Form1, {7920, 2880, 495, 285}, "OFF", WindowText, WindowBackground, small,
                left),
        shape("SERVE_TUBE", C::Form1, {5265, 2640, 270, 1215}, rect, WindowBackground, solid),
        shape("DROP(0)", C::Form1, {5280, 2760, 255, 375}, oval, white, none),
        shape("DROP(1)", C::Form1, {5280, 3120, 255, 375}, oval, white, none),
        shape("DROP(2)", C::Form1, {5280, 3480, 255, 375}, oval, white, none),
        image("Image1", {4680, 3960, 1905, 2610}),
        label("Label5", C::Form1, {5160, 5280, 855, 375}, "Prost!", ButtonText, transparent, tnr(12),
              centred),
        shape("Shape5", C::Form1, {7440, 6720, 3735, 1335}, rect, transparent, solid),
        fitted(label("Label16", C::Form1, {7560, 6840, 3195, 300}, "Beer Flash Pasteurization:", ButtonText,
                     WindowBackground, msSansSerif(12, true), left)),
        fitted(label("Label18", C::Form1, {7560, 7200, 3360, 300}, "High Temp Limit : 160 DEG F", ButtonText,
                     CaptionText, windowFont, left)),
        fitted(label("Label23", C::Form1, {7560, 7560, 2850, 300}, "Low Temp Limit: 45 DEG F", ButtonText,
                     CaptionText, windowFont, left)),

        // The right column: digital control, pasteurizing time, audio test.
        band("Label2", {11400, 720, 3495, 615}, " Digital Control", 20.25),
        lineBox("Text_S4", {11400, 1560, 495, 600}),
        lineBox("Text9", {12120, 1560, 2775, 600}, "Drain Pump", MenuText, green),
        lineBox("Text_S5", {11400, 2280, 495, 600}),
        lineBox("Text10", {12120, 2280, 2775, 600}, "Inlet Valve", WindowText, yellow),
        lineBox("Text_S6", {11400, 3000, 495, 600}),
        lineBox("Text11", {12120, 3000, 2775, 600}, "Heater", WindowText, red),
        lineBox("Text_S7", {11400, 3720, 495, 600}),
        lineBox("Text12", {12120, 3720, 2775, 600}, "Chiller", WindowText, cyan),
        line("Line9", 11280, 4560, 15000, 4560),
        lineBox("Text_message", {11400, 4680, 3375, 555}, "Pasteurizing Time"),
        textBox("Text_elapse", C::Form1, {11520, 5400, 3255, 1155}, "0", WindowText, green, tnr(48), centred),
        shape("Shape6", C::Form1, {11280, 6720, 3735, 1335}, rect, transparent, solid),
        button("cmd_WAVE", C::Form1, {11520, 7080, 3255, 675}, "Audio Test", CaptionText, tnr(20.25)),

        // Frame lines.
        line("Line2", 0, 600, 6600, 600),
        line("Line6", 6600, 600, 15000, 600),
        line("Line3", 4440, 360, 4440, 8040),
        line("Line5", 11280, 360, 11280, 6720),
        line("Line7", 15000, 600, 15000, 6840),
        line("Line4", 0, 8040, 4440, 8040),
        line("Line8", 5040, 8040, 11280, 8040),

        // The hidden service panel.
        panel("Picture1", {840, 8880, 13695, 2175}),
        multiLine(textBox("Text1", C::Picture1, {120, 120, 2055, 450}, "PB#2\r\n", MenuBackground, darkGreen,
                          tnr(15.75), centred)),
        button("D1", C::Picture1, {2280, 120, 1215, 435}, "I:0/1 (D1)", standardFace, tnr(12)),
        textBox("Text_D1", C::Picture1, {3600, 120, 615, 405}, "", WindowText, WindowBackground, tnr(12),
                centred),
        multiLine(textBox("Text13", C::Picture1, {120, 480, 2055, 360}, "Clear PLC Outputs\r\n",
                          MenuBackground, darkGreen, tnr(12), centred)),
        label("Label25", C::Picture1, {4800, 120, 855, 255}, "To service", ButtonText, ButtonFace, small,
              centred),
        button("D2", C::Picture1, {7560, 120, 2895, 435}, "I:0/2 (D2): Temperature", standardFace, tnr(12)),
        button("D3", C::Picture1, {7560, 720, 2895, 435}, "I:0/3 (D3): Level", standardFace, tnr(12)),
        textBox("Text5", C::Picture1, {7680, 1440, 2055, 450}, "Low Level Sensor", WindowText, yellow,
                tnr(12), centred),
        button("D4", C::Picture1, {9840, 1440, 1215, 435}, "I:0/4 (D4)", standardFace, tnr(12)),
        textBox("Text_D4", C::Picture1, {11160, 1440, 615, 450}, "", WindowText, WindowBackground, tnr(12),
                centred),
        textBox("Text6", C::Picture1, {120, 1560, 2055, 450}, "Cold Temp Limit", WindowText, cyan, tnr(12),
                centred),
        button("D5", C::Picture1, {2280, 1560, 1215, 435}, "I:0/5 (D5)", standardFace, tnr(12)),
        textBox("Text_D5", C::Picture1, {3600, 1560, 615, 450}, "", WindowText, WindowBackground, tnr(12),
                centred),
        shape("Shape2", C::Picture1, {11520, 240, 255, 255}, circle, green, solid),
        label("Label21", C::Picture1, {11880, 240, 495, 255}, "XP", ButtonText, ButtonFace, tnr(12), centred),
        shape("BORDER", C::Picture1, {3480, 0, 855, 1335}, rounded, WindowBackground, solid),
        shape("Shape10", C::Picture1, {6240, 0, 855, 2535}, rounded, WindowBackground, solid),
        shape("BORDER_INPUT", C::Picture1, {12720, 120, 735, 2415}, rounded, WindowBackground, solid),

        // The hidden archive panel.
        panel("Picture1_Archive", {15120, 240, 9615, 7815}),
        hidden(button("cmd_AUTO", C::Picture1_Archive, {1200, 0, 3495, 495}, "Real-time Automation Model",
                      standardFace, timesNewRoman(14.25, false))),
        hidden(button("cmd_MANUAL", C::Picture1_Archive, {1320, 600, 3495, 495}, "Manual I/O Test (no model)",
                      standardFace, timesNewRoman(14.25, false))),
        hidden(
            shape("LED_MANUAL", C::Picture1_Archive, {120, 120, 975, 495}, circle, WindowBackground, solid)),
        hidden(shape("LED_AUTO", C::Picture1_Archive, {0, 720, 1215, 495}, circle, WindowBackground, solid)),
        hidden(shape("Shape3", C::Picture1_Archive, {240, 0, 735, 1335}, rounded, transparent, solid)),
        button("cmd_ResetModel", C::Picture1_Archive, {6360, 0, 1695, 495}, "Reset Model", standardFace,
               timesNewRoman(14.25, false)),
        shape("Shape8", C::Picture1_Archive, {5160, 120, 255, 255}, circle, green, solid),
        label("Label22", C::Picture1_Archive, {5520, 120, 495, 255}, "98", ButtonText, ButtonFace, tnr(12),
              centred),
        shape("Shape9", C::Picture1_Archive, {120, 1560, 1695, 1215}, rounded, transparent, solid),
        multiLine(textBox("txt_midi_file", C::Picture1_Archive, {240, 1680, 1455, 975}, "", WindowText,
                          WindowBackground, small, left)),
        shape("LED_MIDI", C::Picture1_Archive, {120, 3000, 375, 375}, circle, WindowBackground, solid),
        button("MIDI", C::Picture1_Archive, {600, 3000, 1095, 435}, "Midi", standardFace,
               timesNewRoman(14.25, false)),
        shape("LED_SILENCE", C::Picture1_Archive, {120, 3840, 375, 375}, circle, WindowBackground, solid),
        button("SILENCE", C::Picture1_Archive, {600, 3840, 1095, 435}, "Silence", standardFace,
               timesNewRoman(14.25, false)),
        shape("LED_WAVE", C::Picture1_Archive, {240, 4920, 375, 375}, circle, WindowBackground, solid),
        shape("BORDER_TIME", C::Picture1_Archive, {-120, 5520, 8295, 1215}, rect, darkBlue, solid),
        textBox("txt_DATE", C::Picture1_Archive, {120, 5640, 3375, 945}, "12/12/2003", WindowText,
                WindowBackground, tnr(36), centred),
        textBox("txt_TIME", C::Picture1_Archive, {3720, 5640, 4215, 915}, "12:12:00 PM", WindowText,
                WindowBackground, tnr(36), centred),
    };

    // The level bars: one column, index 0 at the bottom, each bar overlapping the one above it by 15.
    for (int i = 0; i < levelBarCount; ++i) {
        // Bar 0 spans 5640 to 5775 and bar 1 spans 5520 to 5655, so they share the strip from 5640
        // to 5655. At 96 dpi that is a step of 8 pixels with bars 9 pixels tall, which leaves no
        // gap between neighbours. L(21), the highest bar named in formStack, starts at 3120, level
        // with the top of the outline Shape4. The element keeps only a view of its name, so the
        // characters behind indicatorName() must last as long as the table.
        e.push_back(
            shape(indicatorName(L(i)), C::Form1, {8760, 5640 - 120 * i, 975, 135}, rect, yellow, none));
    }
    return e;
}

// The function-local static is built by the first caller, and the language makes other threads
// wait until it is complete. Since the vector is const and never grows afterwards, addresses of
// its elements hold until the program ends, which findElement() and layoutTable() depend on.
const std::vector<Element>& table() {
    static const std::vector<Element> elements = buildLayout();
    return elements;
}

// Drawn elements of the main window, front to back. The white square Shape1 is the ground of the drawing;
// the tank outline and the down pipe lie on the level bars; the drops lie on the serving tube.
constexpr std::array<std::string_view, 75> formStack{
    "Label5",  "Image1",  "LED_FREEZE", "LED_BOIL",   "Label17", "Label11",      "DROP(1)",    "DROP(2)",
    "DROP(0)", "Line9",   "Shape5",     "Label23",    "Label18", "Label16",      "Label2",     "Label4",
    "Line21",  "Line20",  "VALVE",      "Label1",     "Shape14", "Label26",      "Shape12",    "Line15",
    "Line14",  "Line13",  "Line12",     "Label24",    "Label13", "Label12",      "LED_HEATER", "PUMP",
    "Label10", "Shape15", "Shape13",    "Shape11",    "Label9",  "LED_LO_LEVEL", "Label3",     "LED_HI_LEVEL",
    "Shape4",  "Line5",   "Label14",    "Shape6",     "Line8",   "Line7",        "Line6",      "Line4",
    "Line3",   "Line2",   "L(15)",      "L(14)",      "L(13)",   "L(12)",        "L(11)",      "L(10)",
    "L(9)",    "L(8)",    "L(7)",       "L(6)",       "L(5)",    "L(4)",         "L(3)",       "L(2)",
    "L(1)",    "L(0)",    "Shape7",     "SERVE_TUBE", "L(17)",   "L(16)",        "L(19)",      "L(18)",
    "L(20)",   "L(21)",   "Shape1"};

// Front to back, drawn kinds only: text boxes and buttons are widgets of their own and so lie over
// this painting, as Text_D1 does over BORDER. These six boxes do not overlap, so their order
// becomes visible only if one is moved or resized.
constexpr std::array<std::string_view, 6> picture1Stack{"BORDER_INPUT", "Shape2",  "Label21",
                                                        "Label25",      "Shape10", "BORDER"};

// Shape3 comes last because it shares ground with LED_MANUAL and LED_AUTO: it spans 240 to 975
// across and 0 to 1335 down, and both circles cross that area. Placed in front, its outline would
// run over them.
constexpr std::array<std::string_view, 10> archiveStack{
    "BORDER_TIME", "LED_WAVE", "LED_SILENCE", "LED_MIDI", "Shape9",
    "Shape8",      "Label22",  "LED_MANUAL",  "LED_AUTO", "Shape3"};

// Holds every text box and button that lies directly on the window, and none from the hidden
// panels. The order is independent of the table: Text_D0 is first and so has the focus at opening,
// while the START button D0 comes eighteenth. If the array size is raised without adding a name,
// the last entry is an empty view that matches no element.
constexpr std::array<std::string_view, 23> focusOrder{
    "Text_D0",   "Text_D3",    "Text_D2",  "Text_S4",     "Text_S5",
    "Text_S6",   "Text_S7",    "cmd_WAVE", "Text3",       "Text4",
    "Text9",     "Text10",     "Text11",   "Text12",      "Text_TEMPERATURE",
    "text_PUMP", "Text_VALVE", "D0",       "Text_elapse", "Text_message",
    "Text7",     "Text8",      "Command1"};

} // namespace

// The span covers hidden elements and both panels as well, so a caller that wants only what is
// visible has to test the flags, including the hidden flag of the panel around an element.
std::span<const Element> layoutTable() {
    return table();
}

// A linear scan, adequate for a table of this size. The comparison is exact and case-sensitive:
// "text_PUMP" is found, "Text_PUMP" is not. If two elements shared a name, only the earlier one
// could be reached.
const Element* findElement(std::string_view name) {
    for (const Element& e : table()) {
        if (e.name == name) {
            return &e;
        }
    }
    // An unknown name is an ordinary result and not an error, so callers must test the pointer
    // before using it.
    return nullptr;
}

// The lists run from front to back, so a painter that draws later things over earlier ones has to
// walk them in reverse; Form1 keeps its own m_drawing back to front.
std::span<const std::string_view> stackingOrder(Container container) {
    switch (container) {
    case Container::Picture1:
        return picture1Stack;
    case Container::Picture1_Archive:
        return archiveStack;
    case Container::Form1:
        break;
    }
    // Placed after the switch so that every path returns a list. With no default label, a compiler
    // can warn when a new Container is not handled; until it is, it would get the main window's
    // list. The bars in that list are not in numeric order: L(15) down to L(0) come before L(17)
    // and L(16), so the strip shared by L(15) and L(16) shows the colour of L(15). Sorting the
    // names would change which bar wins such strips.
    return formStack;
}

// The names still have to be resolved to elements by the caller. The array behind the span is a
// constant with static storage, so the span can be kept.
std::span<const std::string_view> tabOrder() {
    return focusOrder;
}

} // namespace pasteurizer::qt
