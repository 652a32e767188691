// The skin's artwork, drawn as vector graphics with juce::Graphics.
//
// One light source for everything: from the top left. Highlights sit on top-left edges,
// shadows fall to the bottom right. Most controls are designed in a 100 x 100 unit square
// and rendered at their frame size, so the same drawing serves every resolution.

#include "SkinArt.h"

#include <cmath>
#include <functional>

#include "editor/LevelMeterCurve.h"

using namespace juce;

namespace skin
{
namespace
{
    //==============================================================================
    // Palette
    const Colour plateColour     { 0xff2d3035 };   // graphite paint over brushed aluminium
    const Colour plateEdge       { 0xff141518 };
    const Colour inkColour       { 0xffe8dfc8 };   // warm off-white paint for labels
    const Colour inkDim          { 0xffa9a18e };
    const Colour amber           { 0xffffa526 };
    const Colour amberDeep       { 0xffc25c00 };
    const Colour steelLight      { 0xffeceff2 };
    const Colour unlitGlass      { 0xff2b2d30 };   // a lamp that is off: dark, neutral glass
    const Colour readoutGlass    { 0xfff6f9ef };   // backlit window behind the green readouts

    constexpr float lightAngle = -MathConstants<float>::pi * 0.25f;   // top left, clockwise from 12 o'clock

    float deg (float degrees)   { return degreesToRadians (degrees); }

    /** Knob travel: -135 to +135 degrees from 12 o'clock, clockwise. */
    float knobAngle (float proportion)   { return deg (-135.0f + 270.0f * proportion); }

    Point<float> polar (Point<float> centre, float radius, float angle)
    {
        return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
    }

    Rectangle<float> circle (Point<float> centre, float radius)
    {
        return { centre.x - radius, centre.y - radius, radius * 2.0f, radius * 2.0f };
    }

    /** How much a surface whose outward normal points at the given angle faces the light, 0..1. */
    float facing (float normalAngle)
    {
        return 0.5f + 0.5f * std::cos (normalAngle - lightAngle);
    }

    //==============================================================================
    // Fonts: DejaVu from Debian's fonts-dejavu-core, loaded by path so that every machine
    // draws the same glyphs whatever fontconfig would pick.
    struct Fonts
    {
        Typeface::Ptr sans, sansBold, serifBold;

        Fonts()
        {
            sans      = load ("DejaVuSans.ttf");
            sansBold  = load ("DejaVuSans-Bold.ttf");
            serifBold = load ("DejaVuSerif-Bold.ttf");
        }

        static Typeface::Ptr load (const String& fileName)
        {
            const File file ("/usr/share/fonts/truetype/dejavu/" + fileName);
            MemoryBlock data;

            if (! file.loadFileAsData (data))
            {
                std::fprintf (stderr, "skin_generator: cannot read %s (package fonts-dejavu-core)\n",
                              file.getFullPathName().toRawUTF8());
                std::exit (1);
            }

            return Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
        }
    };

    const Fonts& fonts()
    {
        static Fonts f;
        return f;
    }

    Font makeFont (const Typeface::Ptr& typeface, float height, float kerning = 0.0f, float horizontalScale = 1.0f)
    {
        Font f (typeface);
        f.setHeight (height);
        f.setExtraKerningFactor (kerning);
        f.setHorizontalScale (horizontalScale);
        return f;
    }


    //==============================================================================
    // Text. Everything the artwork says goes through putText, which keeps a log of it for the
    // look tests; literals come in as UTF-8 (Words), never as Latin-1.
    struct Words
    {
        String text;
        Words (const char* utf8) : text (String::fromUTF8 (utf8)) {}
        Words (const String& s) : text (s) {}
    };

    StringArray& textLog()
    {
        static StringArray log;
        return log;
    }

    void putText (Graphics& g, const Words& label, Rectangle<float> area, Justification justification)
    {
        textLog().add (label.text);
        g.drawText (label.text, area, justification, false);
    }

    Font labelFont (float height)   { return makeFont (fonts().sansBold, height, 0.1f); }

    /** Paint on a plate: the letters stand a hair above the surface and cast a small shadow. */
    void paintedText (Graphics& g, const Words& text, Rectangle<float> area, const Font& font,
                      Colour colour, Justification justification = Justification::centred,
                      float shadowOffset = 1.0f)
    {
        g.setFont (font);
        g.setColour (Colours::black.withAlpha (0.6f));
        g.drawText (text.text, area.translated (shadowOffset * 0.7f, shadowOffset), justification, false);
        g.setColour (colour);
        putText (g, text, area, justification);
    }

    /** Engraved into metal: a dark cut with a highlight on its lower-right lip. */
    void engravedText (Graphics& g, const Words& text, Rectangle<float> area, const Font& font,
                       Colour cut, Justification justification = Justification::centred, float lip = 0.8f)
    {
        g.setFont (font);
        g.setColour (Colours::white.withAlpha (0.16f));
        g.drawText (text.text, area.translated (lip, lip), justification, false);
        g.setColour (cut);
        putText (g, text, area, justification);
    }

    //==============================================================================
    // Shading primitives

    /** A soft round shadow: opaque-ish core fading out over `blur`. */
    void softShadow (Graphics& g, Point<float> centre, float radius, float blur, float alpha)
    {
        const float outer = radius + blur;
        ColourGradient grad (Colours::black.withAlpha (alpha), centre,
                             Colours::black.withAlpha (0.0f), centre.translated (outer, 0.0f), true);
        grad.addColour (jlimit (0.0, 0.99, (double) ((radius - blur * 0.5f) / outer)), Colours::black.withAlpha (alpha));
        g.setGradientFill (grad);
        g.fillEllipse (circle (centre, outer));
    }

    /** Diagonal gradient across a circle, light at the top left. */
    ColourGradient litGradient (Point<float> centre, float radius, Colour light, Colour dark)
    {
        return ColourGradient (light, centre.x - radius * 0.75f, centre.y - radius * 0.75f,
                               dark,  centre.x + radius * 0.75f, centre.y + radius * 0.75f, false);
    }

    /** A metal ring lit from the top left: each sector shaded by how its surface faces the light. */
    void shadedRing (Graphics& g, Point<float> centre, float outer, float inner, Colour dark, Colour light,
                     int sectors = 180, bool convex = true)
    {
        {
            // Solid base under the sectors, so their anti-aliased seams stay opaque.
            Path base;
            base.addPieSegment (circle (centre, outer), 0.0f, MathConstants<float>::twoPi, inner / outer);
            g.setColour (dark.interpolatedWith (light, 0.5f));
            g.fillPath (base);
        }

        for (int i = 0; i < sectors; ++i)
        {
            const float a0 = MathConstants<float>::twoPi * (float) i / (float) sectors;
            const float a1 = MathConstants<float>::twoPi * (float) (i + 1) / (float) sectors;
            const float mid = 0.5f * (a0 + a1);
            const float f = facing (convex ? mid : mid + MathConstants<float>::pi);

            Path p;
            p.addPieSegment (circle (centre, outer), a0, a1 + 0.004f, inner / outer);
            g.setColour (dark.interpolatedWith (light, f * f));
            g.fillPath (p);
        }
    }

    /** Knurled grip on the edge of a knob, turning with it. */
    void knurl (Graphics& g, Point<float> centre, float outer, float inner, int teeth, float rotation,
                Colour dark, Colour light)
    {
        Path base;
        base.addPieSegment (circle (centre, outer), 0.0f, MathConstants<float>::twoPi, inner / outer);
        g.setColour (dark.interpolatedWith (light, 0.4f));
        g.fillPath (base);

        for (int i = 0; i < teeth * 2; ++i)
        {
            const float a0 = rotation + MathConstants<float>::twoPi * (float) i / (float) (teeth * 2);
            const float a1 = rotation + MathConstants<float>::twoPi * (float) (i + 1) / (float) (teeth * 2);
            // Alternate facets lean one way then the other: they catch the light unevenly.
            const float normal = 0.5f * (a0 + a1) + ((i & 1) ? 0.5f : -0.5f);
            const float f = facing (normal);

            Path p;
            p.addPieSegment (circle (centre, outer), a0, a1 + 0.002f, inner / outer);
            g.setColour (dark.interpolatedWith (light, f * f));
            g.fillPath (p);
        }
    }

    /** A line pointer from r0 to r1 along the given angle. */
    void pointerLine (Graphics& g, Point<float> centre, float r0, float r1, float angle, float width, Colour colour)
    {
        Path p;
        p.startNewSubPath (polar (centre, r0, angle));
        p.lineTo (polar (centre, r1, angle));
        g.setColour (Colours::black.withAlpha (0.45f));
        g.strokePath (p, PathStrokeType (width, PathStrokeType::curved, PathStrokeType::rounded),
                      AffineTransform::translation (width * 0.2f, width * 0.3f));
        g.setColour (colour);
        g.strokePath (p, PathStrokeType (width, PathStrokeType::curved, PathStrokeType::rounded));
    }

    void screw (Graphics& g, Point<float> centre, float radius, float slotAngle)
    {
        softShadow (g, centre.translated (radius * 0.15f, radius * 0.25f), radius, radius * 0.35f, 0.6f);
        g.setGradientFill (litGradient (centre, radius, Colour (0xffd8dbe0), Colour (0xff4a4e55)));
        g.fillEllipse (circle (centre, radius));
        g.setGradientFill (litGradient (centre, radius * 0.82f, Colour (0xff9aa0a8), Colour (0xffe6e8eb)));
        g.fillEllipse (circle (centre, radius * 0.82f));

        for (auto angle : { slotAngle, slotAngle + MathConstants<float>::halfPi })
        {
            Path slot;
            slot.startNewSubPath (polar (centre, radius * 0.62f, angle));
            slot.lineTo (polar (centre, radius * 0.62f, angle + MathConstants<float>::pi));
            g.setColour (Colours::white.withAlpha (0.5f));
            g.strokePath (slot, PathStrokeType (radius * 0.2f), AffineTransform::translation (radius * 0.07f, radius * 0.07f));
            g.setColour (Colour (0xff202226));
            g.strokePath (slot, PathStrokeType (radius * 0.2f));
        }
    }

    //==============================================================================
    // Frames

    using FrameDrawer = std::function<void (Graphics&, int frame)>;

    /** A strip of `frames` frames, each drawn in a `unitWidth` x `unitHeight` design space
        scaled to `frameWidth` x `frameHeight` pixels. */
    SkinImage makeStrip (const String& name, int frameWidth, int frameHeight, int frames,
                         float unitWidth, float unitHeight, const FrameDrawer& draw)
    {
        SkinImage s;
        s.name = name;
        s.frameWidth = frameWidth;
        s.frameHeight = frameHeight;
        s.frameCount = frames;
        s.image = Image (Image::ARGB, frameWidth, frameHeight * frames, true, SoftwareImageType());

        for (int k = 0; k < frames; ++k)
        {
            Graphics g (s.image);
            g.reduceClipRegion (0, k * frameHeight, frameWidth, frameHeight);
            g.addTransform (AffineTransform::scale ((float) frameWidth / unitWidth, (float) frameHeight / unitHeight)
                                             .translated (0.0f, (float) (k * frameHeight)));
            draw (g, k);
        }

        return s;
    }

    SkinImage makePicture (const String& name, int width, int height, float unitWidth, float unitHeight,
                           const std::function<void (Graphics&)>& draw)
    {
        return makeStrip (name, width, height, 1, unitWidth, unitHeight, [&] (Graphics& g, int) { draw (g); });
    }

    float proportionOf (int frame, int frames)   { return frames > 1 ? (float) frame / (float) (frames - 1) : 0.0f; }

    const Point<float> unitCentre { 50.0f, 50.0f };


    /** A ring lit from the top left by one smooth gradient (light to dark across it): cheaper to
        store than a sector-shaded ring in the many frames of a strip. */
    void smoothRing (Graphics& g, Point<float> centre, float outer, float inner, Colour dark, Colour light,
                     bool convex = true)
    {
        Path p;
        p.addPieSegment (circle (centre, outer), 0.0f, MathConstants<float>::twoPi, inner / outer);
        g.setGradientFill (convex ? litGradient (centre, outer, light, dark) : litGradient (centre, outer, dark, light));
        g.fillPath (p);
    }


    //==============================================================================
    // Knobs

    /** Dark knob with a value arc around it (the five small knobs of the panel). Drawn well
        inside its frame: the bottom row's frames overlap on their pitch, and neighbours must
        keep a visible gap. */
    void drawArcKnob (Graphics& g, float v)
    {
        const auto c = unitCentre;
        const float start = knobAngle (0.0f), end = knobAngle (1.0f), angle = knobAngle (v);
        const float arcRadius = 35.5f;

        // Recessed track
        Path track;
        track.addCentredArc (c.x, c.y, arcRadius, arcRadius, 0.0f, start, end, true);
        g.setColour (Colour (0xff0b0c0e));
        g.strokePath (track, PathStrokeType (5.5f, PathStrokeType::curved, PathStrokeType::rounded));
        g.setColour (Colour (0xff17181c));
        g.strokePath (track, PathStrokeType (3.6f, PathStrokeType::curved, PathStrokeType::rounded));

        if (v > 0.0f)
        {
            Path arc;
            arc.addCentredArc (c.x, c.y, arcRadius, arcRadius, 0.0f, start, angle, true);
            g.setColour (amber.withAlpha (0.25f));
            g.strokePath (arc, PathStrokeType (6.5f, PathStrokeType::curved, PathStrokeType::rounded));
            g.setColour (amber);
            g.strokePath (arc, PathStrokeType (3.6f, PathStrokeType::curved, PathStrokeType::rounded));
        }

        // Body
        softShadow (g, c.translated (1.5f, 2.2f), 27.0f, 3.5f, 0.7f);
        knurl (g, c, 28.0f, 22.0f, 30, angle, Colour (0xff08090a), Colour (0xff5a5e66));
        g.setGradientFill (litGradient (c, 22.5f, Colour (0xff4a4e56), Colour (0xff141518)));
        g.fillEllipse (circle (c, 22.5f));
        g.setGradientFill (litGradient (c, 20.0f, Colour (0xff2a2d32), Colour (0xff1d1f23)));
        g.fillEllipse (circle (c, 20.0f));

        pointerLine (g, c, 6.0f, 19.0f, angle, 3.4f, inkColour);
    }

    /** Flat, low-detail knob for the strips no control of the panel draws: a rim, a cap and a
        pointer, in plain colours (they only need to exist, and stay small in the binary). */
    void drawPlainKnob (Graphics& g, float angle, Colour rim, Colour cap, Colour pointer)
    {
        const auto c = unitCentre;
        g.setColour (rim);
        g.fillEllipse (circle (c, 44.0f));
        g.setColour (cap);
        g.fillEllipse (circle (c, 36.0f));
        Path p;
        p.startNewSubPath (polar (c, 8.0f, angle));
        p.lineTo (polar (c, 40.0f, angle));
        g.setColour (pointer);
        g.strokePath (p, PathStrokeType (6.0f, PathStrokeType::curved, PathStrokeType::rounded));
    }

    /** The big dial of TIME and MIX: a knurled knob turning clockwise with the value, an amber
        arc growing clockwise from the marked start, and a backlit readout window in the centre
        that stays still in every frame (the panel writes the value into it in dark green). */
    void drawBigDial (Graphics& g, float v)
    {
        const auto c = unitCentre;
        const float start = knobAngle (0.0f), end = knobAngle (1.0f), angle = knobAngle (v);
        const float arcRadius = 45.5f;

        // Value track: a dark groove with the lit part from the start to the value.
        Path track;
        track.addCentredArc (c.x, c.y, arcRadius, arcRadius, 0.0f, start, end, true);
        g.setColour (Colour (0xff08090a));
        g.strokePath (track, PathStrokeType (5.0f, PathStrokeType::curved, PathStrokeType::butt));
        g.setColour (Colour (0xff1b1c20));
        g.strokePath (track, PathStrokeType (3.0f, PathStrokeType::curved, PathStrokeType::butt));

        if (v > 0.0f)
        {
            Path arc;
            arc.addCentredArc (c.x, c.y, arcRadius, arcRadius, 0.0f, start, angle, true);
            g.setColour (amber);
            g.strokePath (arc, PathStrokeType (3.4f, PathStrokeType::curved, PathStrokeType::butt));
        }

        // The marked start and end of travel
        for (auto a : { start, end })
        {
            Path mark;
            mark.startNewSubPath (polar (c, 42.0f, a));
            mark.lineTo (polar (c, 49.0f, a));
            g.setColour (inkColour);
            g.strokePath (mark, PathStrokeType (1.6f));
        }

        // Knob
        softShadow (g, c.translated (1.6f, 2.4f), 40.0f, 3.0f, 0.7f);
        knurl (g, c, 41.0f, 35.0f, 48, angle, Colour (0xff07080a), Colour (0xff62666e));
        // Satin black cap: a lit lip at the top left, a shaded one at the bottom right
        g.setColour (Colour (0xff101113));
        g.fillEllipse (circle (c, 35.0f));
        g.setColour (Colour (0xff3a3d43));
        g.fillEllipse (circle (c.translated (-0.8f, -0.8f), 33.2f));
        g.setColour (Colour (0xff1e2024));
        g.fillEllipse (circle (c, 32.0f));

        // Pointer on the knob's edge, turning with it
        pointerLine (g, c, 25.0f, 33.0f, angle, 3.2f, inkColour);

        // Readout window: a dark bezel around pale, evenly backlit glass.
        const Rectangle<float> window (27.0f, 41.5f, 46.0f, 17.0f);
        g.setColour (Colour (0xff050506));
        g.fillRoundedRectangle (window.expanded (2.2f), 3.5f);
        g.setColour (Colours::white.withAlpha (0.12f));
        g.drawRoundedRectangle (window.expanded (2.2f).translated (0.4f, 0.5f), 3.5f, 0.6f);
        g.setColour (readoutGlass);
        g.fillRoundedRectangle (window, 2.0f);
    }


    //==============================================================================
    // Meters and lamps

    // The level meter's printed scale in dBFS peak: where the panel's display curve puts each
    // level. A numeral on a few, the red zone from -3 dBFS.
    constexpr float redZoneFrom = -3.0f;

    std::vector<MeterMark> computeMeterMarks()
    {
        // Numerals only where they keep a clear gap on the arc: the curve crowds the top end.
        const float levels[] = { -40.0f, -30.0f, -20.0f, -15.0f, -10.0f, -8.0f, -5.0f, -3.0f, -2.0f, 0.0f };
        std::vector<MeterMark> marks;

        for (auto db : levels)
        {
            MeterMark m;
            m.dBFS = db;
            m.position = levelMeterPosition (std::pow (10.0f, db / 20.0f));
            m.numbered = db == -20.0f || db == -10.0f || db == -5.0f || db == 0.0f;
            m.redFromHere = db == redZoneFrom;
            marks.push_back (m);
        }

        return marks;
    }

    void drawVuMeter (Graphics& g, float v)
    {
        const Rectangle<float> body (3.0f, 3.0f, 94.0f, 94.0f);
        const Rectangle<float> face (9.0f, 9.0f, 82.0f, 82.0f);
        const Point<float> pivot (50.0f, 92.0f);
        const float sweep = deg (40.0f), arcRadius = 62.0f;
        auto angleAt = [sweep] (float p) { return -sweep + 2.0f * sweep * p; };
        const auto marks = computeMeterMarks();
        float redStart = 1.0f;
        for (auto& m : marks)
            if (m.redFromHere)
                redStart = m.position;

        const auto printInk = Colour (0xff2a2118), red = Colour (0xffc8281e);

        // Black bezel
        g.setColour (Colours::black.withAlpha (0.55f));
        g.fillRoundedRectangle (body.translated (1.2f, 1.8f), 8.0f);
        g.setGradientFill (ColourGradient (Colour (0xff3e4248), body.getX(), body.getY(),
                                           Colour (0xff0a0b0c), body.getRight(), body.getBottom(), false));
        g.fillRoundedRectangle (body, 8.0f);

        // Cream face, warmly backlit
        // (shaded top to bottom only: rows of one colour keep the 101 frames small)
        g.setGradientFill (ColourGradient (Colour (0xfffff4d8), 0.0f, face.getY(), Colour (0xffe0cc9c), 0.0f, face.getBottom(), false));
        g.fillRoundedRectangle (face, 3.0f);

        {
            Graphics::ScopedSaveState save (g);
            g.reduceClipRegion (face.toNearestInt());

            // Scale arc, the red zone on its outside
            Path arc, redZone;
            arc.addCentredArc (pivot.x, pivot.y, arcRadius, arcRadius, 0.0f, angleAt (0.0f), angleAt (1.0f), true);
            redZone.addCentredArc (pivot.x, pivot.y, arcRadius + 2.2f, arcRadius + 2.2f, 0.0f, angleAt (redStart), angleAt (1.0f), true);
            g.setColour (printInk);
            g.strokePath (arc, PathStrokeType (0.9f));
            g.setColour (red);
            g.strokePath (redZone, PathStrokeType (3.6f));

            const auto numbers = makeFont (fonts().sansBold, 12.0f, 0.0f, 0.86f);
            g.setFont (numbers);

            for (auto& m : marks)
            {
                const float a = angleAt (m.position);
                const bool inRed = m.position >= redStart;
                Path tick;
                tick.startNewSubPath (polar (pivot, arcRadius - (m.numbered ? 6.0f : 3.5f), a));
                tick.lineTo (polar (pivot, arcRadius + 4.0f, a));
                g.setColour (inRed ? red : printInk);
                g.strokePath (tick, PathStrokeType (m.numbered ? 1.5f : 1.0f));

                if (m.numbered)
                {
                    const auto p = polar (pivot, arcRadius - 14.0f, a);
                    putText (g, String ((int) m.dBFS), Rectangle<float> (p.x - 12.0f, p.y - 6.0f, 24.0f, 12.0f), Justification::centred);
                }
            }

            g.setColour (printInk);
            g.setFont (makeFont (fonts().sansBold, 11.0f, 0.04f));
            putText (g, "dBFS", Rectangle<float> (30.0f, 55.0f, 40.0f, 12.0f), Justification::centred);

            // Needle with its shadow on the face
            const float a = angleAt (v);
            Path needle;
            needle.startNewSubPath (polar (pivot, 10.0f, a));
            needle.lineTo (polar (pivot, arcRadius + 5.0f, a));
            g.setColour (Colours::black.withAlpha (0.18f));
            g.strokePath (needle, PathStrokeType (1.3f), AffineTransform::translation (1.6f, 1.4f));
            g.setColour (Colour (0xff16110c));
            g.strokePath (needle, PathStrokeType (1.2f));

            // Hood over the pivot
            Path hood;
            hood.addCentredArc (pivot.x, pivot.y, 18.0f, 14.0f, 0.0f, deg (-90.0f), deg (90.0f), true);
            hood.closeSubPath();
            g.setGradientFill (ColourGradient (Colour (0xff4a4e55), 50.0f, 78.0f, Colour (0xff121315), 50.0f, 92.0f, false));
            g.fillPath (hood);

            // Inner shadow under the bezel
            g.setColour (Colours::black.withAlpha (0.25f));
            g.drawRoundedRectangle (face.translated (0.8f, 0.8f), 3.0f, 2.0f);
        }

        g.setColour (Colours::white.withAlpha (0.12f));
        g.drawRoundedRectangle (body.reduced (0.5f), 8.0f, 0.8f);
    }

    /** Round meter (no control draws it): a plain face, a needle and a centre lamp. */
    void drawBrownMeter (Graphics& g, float v)
    {
        const auto c = unitCentre;
        g.setColour (Colour (0xff5a3a22));
        g.fillEllipse (circle (c, 46.0f));
        g.setColour (Colour (0xffe9d6ae));
        g.fillEllipse (circle (c, 38.0f));

        const float a = deg (-125.0f + 250.0f * v);
        Path needle;
        needle.startNewSubPath (c);
        needle.lineTo (polar (c, 34.0f, a));
        g.setColour (Colour (0xff1a0f06));
        g.strokePath (needle, PathStrokeType (2.0f, PathStrokeType::curved, PathStrokeType::rounded));
        g.setColour (unlitGlass.interpolatedWith (amber, v));
        g.fillEllipse (circle (c, 8.0f));
    }

    /** Chrome bezel with a glass dome; `colour` is the dome's colour, `glow` 0..1 how much it
        shines onto the bezel, `lit` 0..1 how much light comes from inside the glass. */
    void drawLamp (Graphics& g, Colour colour, float glow, float lit)
    {
        const auto c = unitCentre;

        if (glow > 0.0f)
        {
            ColourGradient halo (colour.withAlpha (0.55f * glow), c, colour.withAlpha (0.0f), c.translated (49.0f, 0.0f), true);
            halo.addColour (0.7, colour.withAlpha (0.35f * glow));
            g.setGradientFill (halo);
            g.fillEllipse (circle (c, 49.0f));
        }

        softShadow (g, c.translated (1.8f, 2.6f), 40.0f, 4.5f, 0.7f);
        smoothRing (g, c, 41.0f, 31.0f, Colour (0xff3b4047), steelLight);
        smoothRing (g, c, 33.5f, 29.0f, Colour (0xff474c53), Colour (0xffdfe3e8), false);
        g.setColour (Colours::black.withAlpha (0.8f));
        g.fillEllipse (circle (c, 29.0f));

        // Dome: lit from inside, or dark glass that only catches the room's light
        const auto centreColour = lit > 0.0f ? colour.interpolatedWith (Colours::white, 0.65f * lit) : colour.brighter (0.35f);
        ColourGradient dome (centreColour, c.x - 4.0f, c.y - 4.0f, colour.darker (lit > 0.0f ? 0.35f + 0.3f * (1.0f - lit) : 0.6f),
                             c.x + 27.0f, c.y + 27.0f, true);
        dome.addColour (0.45, colour);
        g.setGradientFill (dome);
        g.fillEllipse (circle (c, 27.0f));

        // Reflection of the light source and an inner shadow at the rim
        g.setColour (Colours::white.withAlpha (lit > 0.0f ? 0.45f + 0.2f * lit : 0.22f));
        g.fillEllipse (Rectangle<float> (33.0f, 32.0f, 14.0f, 9.0f).transformedBy (AffineTransform::rotation (deg (-40.0f), 40.0f, 36.0f)));
        g.setColour (Colours::black.withAlpha (0.35f));
        g.drawEllipse (circle (c.translated (0.6f, 0.8f), 26.5f), 1.4f);
    }

    const Colour lampAmber = Colour::fromHSV (0.085f, 1.0f, 1.0f, 1.0f);

    /** A frame of the pulsing lamp: k = 0 fully lit and saturated, the last frame unlit grey,
        the colour fading at constant brightness. */
    void drawPulsingLamp (Graphics& g, int k, int frames)
    {
        const float saturation = 1.0f - proportionOf (k, frames);
        const auto colour = Colour::fromHSV (lampAmber.getHue(), saturation, 0.88f, 1.0f);
        drawLamp (g, colour, 0.0f, saturation);   // no halo: it would fill every frame with gradient
    }

    //==============================================================================
    // Switches

    /** Chrome bat-lever toggle on a knurled nut; lever up or down. */
    void drawToggle (Graphics& g, bool up)
    {
        const auto c = unitCentre;

        softShadow (g, c.translated (2.0f, 3.0f), 40.0f, 4.0f, 0.65f);
        knurl (g, c, 41.0f, 31.0f, 30, 0.0f, Colour (0xff2b2f34), Colour (0xffe9ecef));
        shadedRing (g, c, 31.0f, 21.0f, Colour (0xff41464d), Colour (0xfff2f4f6), 180);
        g.setGradientFill (litGradient (c, 21.0f, Colour (0xff050506), Colour (0xff2c2f34)));
        g.fillEllipse (circle (c, 21.0f));

        const float dir = up ? -1.0f : 1.0f;
        const float tipY = c.y + dir * 33.0f;

        // Lever: a tapered chrome rod from the pivot towards the tip, ending in a ball.
        Path lever;
        lever.startNewSubPath (c.x - 8.5f, c.y);
        lever.lineTo (c.x - 5.0f, tipY);
        lever.lineTo (c.x + 5.0f, tipY);
        lever.lineTo (c.x + 8.5f, c.y);
        lever.closeSubPath();
        lever.addEllipse (circle (c, 8.5f));

        g.setColour (Colours::black.withAlpha (0.5f));
        g.fillPath (lever, AffineTransform::translation (3.0f, up ? 3.5f : 6.0f));
        g.fillEllipse (circle ({ c.x + 3.0f, tipY + (up ? 3.5f : 6.0f) }, 8.5f));

        ColourGradient rod (Colour (0xff6d737b), c.x - 8.5f, 0.0f, Colour (0xff2b2f35), c.x + 8.5f, 0.0f, false);
        rod.addColour (0.3, Colour (0xfff7f8fa));
        rod.addColour (0.55, Colour (0xffa7adb5));
        g.setGradientFill (rod);
        g.fillPath (lever);

        // Ball tip
        const Point<float> tip (c.x, tipY);
        g.setGradientFill (ColourGradient (Colours::white, tip.x - 3.0f, tip.y - 3.0f, Colour (0xff3b4046), tip.x + 9.0f, tip.y + 9.0f, true));
        g.fillEllipse (circle (tip, 8.5f));
        g.setColour (Colours::black.withAlpha (0.4f));
        g.drawEllipse (circle (tip, 8.5f), 0.6f);
    }

    /** Horizontal slide switch, 100 x 50 units. */
    void drawSlideSwitch (Graphics& g, bool on)
    {
        const Rectangle<float> body (2.0f, 3.0f, 95.0f, 43.0f);
        const Rectangle<float> slot (11.0f, 13.0f, 77.0f, 23.0f);

        g.setColour (Colours::black.withAlpha (0.55f));
        g.fillRoundedRectangle (body.translated (1.0f, 1.8f), 9.0f);
        g.setGradientFill (ColourGradient (steelLight, body.getX(), body.getY(), Colour (0xff3c4148), body.getRight(), body.getBottom(), false));
        g.fillRoundedRectangle (body, 9.0f);
        g.setGradientFill (ColourGradient (Colour (0xff9aa1aa), body.getX(), body.getY(), Colour (0xffd5d9de), body.getRight(), body.getBottom(), false));
        g.fillRoundedRectangle (body.reduced (2.0f), 7.5f);

        // Slot, recessed: dark at its upper-left wall
        g.setColour (Colour (0xff08090a));
        g.fillRoundedRectangle (slot, 4.0f);

        // The part of the slot the thumb uncovers: lit amber when on, dark red-grey when off
        const auto window = on ? Rectangle<float> (14.0f, 16.0f, 30.0f, 17.0f) : Rectangle<float> (55.0f, 16.0f, 30.0f, 17.0f);
        if (on)
        {
            g.setGradientFill (ColourGradient (Colour (0xffffe3a3), window.getCentreX(), window.getCentreY(),
                                               amberDeep, window.getRight(), window.getBottom(), true));
            g.fillRoundedRectangle (window, 2.5f);
        }
        else
        {
            g.setColour (Colour (0xff2a2c30));
            g.fillRoundedRectangle (window, 2.5f);
        }

        g.setColour (Colours::black.withAlpha (0.6f));
        g.drawRoundedRectangle (slot.reduced (0.6f), 4.0f, 1.6f);

        // Ribbed thumb
        const auto thumb = on ? Rectangle<float> (50.0f, 8.0f, 40.0f, 33.0f) : Rectangle<float> (9.0f, 8.0f, 40.0f, 33.0f);
        g.setColour (Colours::black.withAlpha (0.55f));
        g.fillRoundedRectangle (thumb.translated (1.5f, 2.5f), 4.0f);
        g.setGradientFill (ColourGradient (Colour (0xff5c6169), thumb.getX(), thumb.getY(), Colour (0xff16181b), thumb.getRight(), thumb.getBottom(), false));
        g.fillRoundedRectangle (thumb, 4.0f);

        for (float x = thumb.getX() + 7.0f; x < thumb.getRight() - 5.0f; x += 4.5f)
        {
            g.setColour (Colours::white.withAlpha (0.18f));
            g.fillRect (Rectangle<float> (x, thumb.getY() + 5.0f, 1.2f, thumb.getHeight() - 10.0f));
            g.setColour (Colours::black.withAlpha (0.5f));
            g.fillRect (Rectangle<float> (x + 1.2f, thumb.getY() + 5.0f, 1.2f, thumb.getHeight() - 10.0f));
        }

        g.setColour (Colours::white.withAlpha (0.2f));
        g.drawRoundedRectangle (thumb.reduced (0.6f), 4.0f, 0.8f);
    }


    //==============================================================================
    // Linear sliders (no control draws them): plain slot and thumb.

    /** Vertical slider, 24 x 180 units, thumb rising with the value. */
    void drawVerticalSlider (Graphics& g, float v)
    {
        g.setColour (Colour (0xff07080a));
        g.fillRoundedRectangle (Rectangle<float> (8.5f, 10.0f, 7.0f, 160.0f), 3.5f);
        const float thumbY = 162.0f - 144.0f * v;
        g.setColour (Colour (0xff9aa1aa));
        g.fillRoundedRectangle (Rectangle<float> (2.0f, thumbY - 8.0f, 20.0f, 16.0f), 3.0f);
        g.setColour (Colour (0xff39e27c));
        g.fillRect (Rectangle<float> (4.0f, thumbY - 1.0f, 16.0f, 2.0f));
    }

    /** Horizontal slot slider, 128 x 32 units, filling its whole frame (opaque). */
    void drawSlotMeter (Graphics& g, float v)
    {
        g.setColour (Colour (0xff2d3035));
        g.fillRect (Rectangle<float> (0.0f, 0.0f, 128.0f, 32.0f));
        g.setColour (Colour (0xff060708));
        g.fillRoundedRectangle (Rectangle<float> (8.0f, 12.0f, 112.0f, 8.0f), 2.5f);
        const float thumbX = 15.0f + 98.0f * v;
        g.setColour (Colour (0xff39e27c));
        g.fillRect (Rectangle<float> (10.0f, 14.0f, thumbX - 10.0f, 4.0f));
        g.setColour (Colour (0xff9aa1aa));
        g.fillRoundedRectangle (Rectangle<float> (thumbX - 6.0f, 3.0f, 12.0f, 26.0f), 2.5f);
    }

    //==============================================================================
    // Notice plate, shown at half its pixel size: its text is drawn large for that.

    void drawNoticePlate (Graphics& g)
    {
        const Rectangle<float> plate (1.5f, 1.5f, 237.0f, 70.0f);

        g.setColour (Colours::black.withAlpha (0.5f));
        g.fillRoundedRectangle (plate.translated (1.0f, 1.5f), 7.0f);
        g.setGradientFill (ColourGradient (Colour (0xffdfe2e6), plate.getX(), plate.getY(), Colour (0xffa3a9b0), plate.getRight(), plate.getBottom(), false));
        g.fillRoundedRectangle (plate, 7.0f);

        g.setColour (Colours::white.withAlpha (0.55f));
        g.drawRoundedRectangle (plate.reduced (0.8f), 6.5f, 1.0f);
        g.setColour (Colours::black.withAlpha (0.35f));
        g.drawRoundedRectangle (plate.reduced (4.0f), 4.0f, 0.8f);

        for (auto p : { Point<float> (10.0f, 10.0f), Point<float> (229.0f, 10.0f), Point<float> (10.0f, 63.0f), Point<float> (229.0f, 63.0f) })
            screw (g, p, 3.4f, 0.6f);

        const auto ink = Colour (0xff15171a);
        engravedText (g, "Brivalto", Rectangle<float> (18.0f, 3.0f, 204.0f, 28.0f), makeFont (fonts().serifBold, 27.0f, 0.03f), ink);
        engravedText (g, "STEREO DELAY  \xc2\xb7  VERSION 1.0.1", Rectangle<float> (14.0f, 31.0f, 212.0f, 18.0f),
                      makeFont (fonts().sansBold, 16.0f, 0.0f, 0.78f), ink);
        engravedText (g, "\xc2\xa9 Velmora Sound Labs", Rectangle<float> (14.0f, 49.0f, 212.0f, 18.0f),
                      makeFont (fonts().sans, 16.0f, 0.0f, 0.86f), ink);
    }

    //==============================================================================
    // Background plate, 1024 x 1024: every position is the panel's 512 layout doubled.

    struct Spot { Point<float> centre; float radius; };

    // Where the strip controls' frames land on the background (their drawn squares, doubled).
    const Spot timeSpot      { { 248.0f, 466.0f }, 114.0f };
    const Spot mixSpot       { { 784.0f, 464.0f }, 114.0f };
    const Spot duckSpot      { { 514.0f, 542.0f }, 46.0f };
    const Spot bottomSpots[] { { { 386.0f, 920.0f }, 46.0f }, { { 470.0f, 920.0f }, 46.0f },
                               { { 554.0f, 920.0f }, 46.0f }, { { 638.0f, 920.0f }, 46.0f } };
    const Spot freezeIndicatorSpot  { { 172.0f, 794.0f }, 48.0f };
    const Spot reverseIndicatorSpot { { 848.0f, 794.0f }, 48.0f };
    const Rectangle<float> meterArea { 736.0f, 88.0f, 156.0f, 156.0f };
    const Rectangle<float> onOffArea { 164.0f, 132.0f, 84.0f, 44.0f };
    const Rectangle<float> logoArea  { 388.0f, 96.0f, 240.0f, 74.0f };

    void brushedPlate (Image& image, Rectangle<int> area, Colour base, uint32 seed)
    {
        // Horizontal brushing: white noise smeared along x, plus a slow row-to-row drift.
        const int w = area.getWidth(), h = area.getHeight();
        Random random ((int64) seed);
        std::vector<float> noise ((size_t) (w * h));

        for (auto& n : noise)
            n = random.nextFloat() - 0.5f;

        std::vector<float> smeared ((size_t) (w * h));
        const int reach = 40;

        for (int y = 0; y < h; ++y)
        {
            const float* row = noise.data() + y * w;
            float sum = 0.0f;

            for (int x = -reach; x < w + reach; ++x)
            {
                const int add = x + reach, remove = x - reach - 1;
                if (add >= 0 && add < w) sum += row[add];
                if (remove >= 0 && remove < w) sum -= row[remove];
                if (x >= 0 && x < w) smeared[(size_t) (y * w + x)] = sum / std::sqrt ((float) (2 * reach + 1));
            }
        }

        std::vector<float> drift ((size_t) h);
        float d = 0.0f;
        for (auto& r : drift) { d = 0.9f * d + 0.1f * (random.nextFloat() - 0.5f) * 4.0f; r = d; }

        Image::BitmapData pixels (image, area.getX(), area.getY(), w, h, Image::BitmapData::readWrite);

        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                // Broad light from the top left across the plate
                const float fx = (float) x / (float) w, fy = (float) y / (float) h;
                const float light = 1.08f - 0.16f * (0.55f * fx + 0.45f * fy);
                const float grain = 0.07f * smeared[(size_t) (y * w + x)] + 0.012f * drift[(size_t) y];
                const float k = light * (1.0f + grain);
                pixels.setPixelColour (x, y, Colour::fromFloatRGBA (jlimit (0.0f, 1.0f, base.getFloatRed() * k),
                                                                    jlimit (0.0f, 1.0f, base.getFloatGreen() * k),
                                                                    jlimit (0.0f, 1.0f, base.getFloatBlue() * k), 1.0f));
            }
        }
    }

    /** A recessed, darker bay in the plate (top-left wall in shadow, lower-right lip lit). */
    void recessedBay (Graphics& g, Rectangle<float> r, float corner)
    {
        g.setColour (Colours::black.withAlpha (0.22f));
        g.fillRoundedRectangle (r, corner);
        g.setColour (Colours::black.withAlpha (0.45f));
        g.drawRoundedRectangle (r.translated (0.8f, 0.8f), corner, 2.0f);
        g.setColour (Colours::white.withAlpha (0.1f));
        g.drawRoundedRectangle (r.translated (1.5f, 1.5f).expanded (1.0f), corner + 1.0f, 1.2f);
    }

    /** Polished bezel ring around a round control. */
    void bezel (Graphics& g, Point<float> centre, float inner, float width)
    {
        softShadow (g, centre.translated (2.0f, 3.0f), inner + width, 6.0f, 0.55f);
        shadedRing (g, centre, inner + width, inner, Colour (0xff2a2d32), Colour (0xffd0d5db), 240);
        shadedRing (g, centre, inner + 1.5f, inner - 2.0f, Colour (0xff0f1012), Colour (0xff6c727a), 240, false);
        g.setColour (Colour (0xff0a0b0c));
        g.fillEllipse (circle (centre, inner - 2.0f));
    }

    void drawBackground (Image& image)
    {
        const Rectangle<float> full (0.0f, 0.0f, 1024.0f, 1024.0f);

        {
            Graphics g (image);
            g.setColour (plateEdge);
            g.fillRect (full);
        }

        // The plate: a brushed, painted panel with rounded corners on a black chassis.
        const Rectangle<int> plateArea (8, 8, 1008, 1008);
        Image plate (Image::ARGB, plateArea.getWidth(), plateArea.getHeight(), true, SoftwareImageType());
        brushedPlate (plate, plate.getBounds(), plateColour, 1024);

        Graphics g (image);
        Path plateShape;
        plateShape.addRoundedRectangle (plateArea.toFloat(), 18.0f);
        {
            Graphics::ScopedSaveState save (g);
            g.reduceClipRegion (plateShape);
            g.drawImageAt (plate, plateArea.getX(), plateArea.getY());
        }

        // Bevel: lit top and left edges, shaded bottom and right.
        g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.35f), 8.0f, 8.0f, Colours::black.withAlpha (0.6f), 1016.0f, 1016.0f, false));
        g.strokePath (plateShape, PathStrokeType (3.0f));
        g.setColour (Colours::black.withAlpha (0.5f));
        g.drawRoundedRectangle (plateArea.toFloat().expanded (1.0f), 19.0f, 1.5f);

        // The bottom-right screw sits left of the corner, where the window's resize grip goes
        // (18 px at every window size: up to 72 px of this picture at the smallest window).
        for (auto p : { Point<float> (34.0f, 34.0f), Point<float> (990.0f, 34.0f), Point<float> (34.0f, 990.0f), Point<float> (932.0f, 990.0f) })
            screw (g, p, 11.0f, deg (20.0f + p.x * 0.05f + p.y * 0.03f));

        // --- Header: product, vendor, power and the level meter window -------------------------
        paintedText (g, "Brivalto", logoArea.withTrimmedBottom (4.0f), makeFont (fonts().serifBold, 56.0f, 0.02f), inkColour,
                     Justification::centred, 2.0f);
        paintedText (g, "VELMORA SOUND LABS", Rectangle<float> (338.0f, 172.0f, 340.0f, 24.0f), labelFont (18.0f), amber,
                     Justification::centred, 1.2f);
        paintedText (g, "STEREO DELAY", Rectangle<float> (338.0f, 198.0f, 340.0f, 24.0f), labelFont (18.0f), inkDim,
                     Justification::centred, 1.0f);

        // Power: slide switch bay with its legends
        recessedBay (g, onOffArea.expanded (10.0f, 8.0f), 12.0f);
        paintedText (g, "POWER", Rectangle<float> (onOffArea.getX() - 30.0f, 86.0f, onOffArea.getWidth() + 60.0f, 26.0f), labelFont (20.0f), inkColour);
        // Both legends in the same ink: the switch's own window shows the state.
        paintedText (g, "OFF", Rectangle<float> (84.0f, 142.0f, 64.0f, 24.0f), labelFont (18.0f), inkDim, Justification::centredRight);
        paintedText (g, "ON", Rectangle<float> (264.0f, 142.0f, 64.0f, 24.0f), labelFont (18.0f), inkDim, Justification::centredLeft);

        // Meter window: a black frame with a bright chrome lip; the meter sits in it.
        {
            const auto window = meterArea.expanded (10.0f);
            g.setColour (Colours::black.withAlpha (0.55f));
            g.fillRoundedRectangle (window.translated (3.0f, 4.0f), 18.0f);
            g.setGradientFill (ColourGradient (steelLight, window.getX(), window.getY(), Colour (0xff30343a), window.getRight(), window.getBottom(), false));
            g.fillRoundedRectangle (window, 18.0f);
            g.setGradientFill (ColourGradient (Colour (0xff22252a), window.getX(), window.getY(), Colour (0xffb5bbc2), window.getRight(), window.getBottom(), false));
            g.fillRoundedRectangle (window.reduced (4.0f), 14.0f);
            g.setColour (Colour (0xff08090a));
            g.fillRoundedRectangle (window.reduced (7.0f), 12.0f);
            paintedText (g, "OUTPUT", Rectangle<float> (meterArea.getX(), meterArea.getBottom() + 14.0f, meterArea.getWidth(), 24.0f),
                         labelFont (18.0f), inkColour);
        }

        // --- Main row: TIME and MIX dials, SYNC, DUCK ---------------------------------------
        for (auto* s : { &timeSpot, &mixSpot })
        {
            bezel (g, s->centre, s->radius * 47.2f / 50.0f, 10.0f);
        }

        paintedText (g, "TIME", Rectangle<float> (timeSpot.centre.x - 100.0f, 306.0f, 200.0f, 30.0f), labelFont (24.0f), inkColour);
        paintedText (g, "MIX", Rectangle<float> (mixSpot.centre.x - 100.0f, 304.0f, 200.0f, 30.0f), labelFont (24.0f), inkColour);

        // SYNC: lamp over toggle, legend between them
        {
            const Point<float> lamp (512.0f, 290.0f), toggle (514.0f, 418.0f);
            g.setColour (Colours::black.withAlpha (0.3f));
            g.fillEllipse (circle (lamp, 31.0f));
            recessedBay (g, Rectangle<float> (toggle.x - 56.0f, toggle.y - 56.0f, 112.0f, 112.0f), 56.0f);
            paintedText (g, "SYNC", Rectangle<float> (lamp.x - 60.0f, 327.0f, 120.0f, 26.0f), labelFont (20.0f), inkColour);
        }

        // DUCK: like the four knobs of the bottom row, no printed scale (the knob's arc is it)
        paintedText (g, "DUCK", Rectangle<float> (duckSpot.centre.x - 60.0f, 590.0f, 120.0f, 26.0f), labelFont (20.0f), inkColour);

        // --- Lower bay: FREEZE / GRANULAR / REVERSE switches and the feedback knobs ------------
        recessedBay (g, Rectangle<float> (320.0f, 628.0f, 384.0f, 378.0f), 22.0f);

        const std::pair<float, const char*> switches[] = { { 384.0f, "FREEZE" }, { 513.0f, "GRANULAR" }, { 642.0f, "REVERSE" } };

        for (auto& [x, name] : switches)
        {
            g.setColour (Colours::black.withAlpha (0.3f));
            g.fillEllipse (circle ({ x, 672.0f }, 31.0f));
            paintedText (g, name, Rectangle<float> (x - 64.0f, 708.0f, 128.0f, 26.0f), makeFont (fonts().sansBold, 18.0f, 0.04f), inkColour);
        }

        g.setColour (Colours::white.withAlpha (0.07f));
        g.drawLine (340.0f, 856.0f, 684.0f, 856.0f, 1.0f);
        g.setColour (Colours::black.withAlpha (0.4f));
        g.drawLine (340.0f, 855.0f, 684.0f, 855.0f, 1.0f);

        const char* knobNames[] = { "DUAL", "FEEDBACK", "REVERB", "FILTER" };

        for (int i = 0; i < 4; ++i)
            paintedText (g, knobNames[i], Rectangle<float> (bottomSpots[i].centre.x - 50.0f, 964.0f, 100.0f, 26.0f),
                         makeFont (fonts().sansBold, 18.0f, 0.0f, 0.86f), inkColour);

        // --- Indicator lamps on either side --------------------------------------------------
        // Named after their switches. Each holds an unlit lamp, which the pulsing indicator
        // covers while its switch is on.
        const std::pair<const Spot*, const char*> indicators[] = { { &freezeIndicatorSpot, "FREEZE LOOP" },
                                                                   { &reverseIndicatorSpot, "REVERSE PLAY" } };

        for (auto& [spot, name] : indicators)
        {
            bezel (g, spot->centre, spot->radius * 0.86f, 7.0f);
            {
                Graphics::ScopedSaveState save (g);
                const float scale = spot->radius * 2.0f / 100.0f;
                g.addTransform (AffineTransform::scale (scale).translated (spot->centre.x - spot->radius, spot->centre.y - spot->radius));
                drawLamp (g, unlitGlass, 0.0f, 0.0f);
            }
            paintedText (g, name, Rectangle<float> (spot->centre.x - 100.0f, spot->centre.y + 56.0f, 200.0f, 26.0f), labelFont (18.0f), inkColour);
        }
    }
}

//==============================================================================
Image SkinImage::getFrame (int index) const
{
    return image.getClippedImage ({ 0, index * frameHeight, frameWidth, frameHeight });
}

std::vector<MeterMark> meterMarks()
{
    return computeMeterMarks();
}

StringArray paintedTexts()
{
    return textLog();
}

std::vector<SkinImage> drawSkin()
{
    std::vector<SkinImage> out;

    {
        SkinImage bg;
        bg.name = "sp_bgnd";
        bg.frameWidth = bg.frameHeight = 1024;
        bg.image = Image (Image::ARGB, 1024, 1024, true, SoftwareImageType());
        drawBackground (bg.image);
        out.push_back (bg);
    }

    out.push_back (makePicture ("HorizOnOffSliderSwitchStackOff", 100, 50, 100.0f, 50.0f, [] (Graphics& g) { drawSlideSwitch (g, false); }));
    out.push_back (makePicture ("HorizOnOffSliderSwitchStackOn",  100, 50, 100.0f, 50.0f, [] (Graphics& g) { drawSlideSwitch (g, true); }));
    out.push_back (makePicture ("switch_metal_off", 64, 64, 100.0f, 100.0f, [] (Graphics& g) { drawToggle (g, false); }));
    out.push_back (makePicture ("switch_metal_on",  64, 64, 100.0f, 100.0f, [] (Graphics& g) { drawToggle (g, true); }));
    out.push_back (makePicture ("LightOff", 52, 52, 100.0f, 100.0f, [] (Graphics& g) { drawLamp (g, unlitGlass, 0.0f, 0.0f); }));
    out.push_back (makePicture ("LightOn",  52, 52, 100.0f, 100.0f, [] (Graphics& g) { drawLamp (g, lampAmber, 1.0f, 1.0f); }));
    out.push_back (makePicture ("BrivaltoCopyrightOff", 241, 74, 241.0f, 74.0f, [] (Graphics&) {}));
    out.push_back (makePicture ("BrivaltoCopyrightOn",  241, 74, 241.0f, 74.0f, [] (Graphics& g) { drawNoticePlate (g); }));

    out.push_back (makeStrip ("knob_thumb_stack", 90, 90, 31, 100.0f, 100.0f,
                              [] (Graphics& g, int k) { drawPlainKnob (g, knobAngle (proportionOf (k, 31)), Colour (0xff3a3d42), Colour (0xff1d1f23), inkColour); }));
    out.push_back (makeStrip ("knob_round_gold_stack", 65, 65, 101, 100.0f, 100.0f,
                              [] (Graphics& g, int k) { drawPlainKnob (g, knobAngle (proportionOf (k, 101)), Colour (0xff8a8f96), Colour (0xffd8b55a), Colour (0xff2a1c05)); }));
    out.push_back (makeStrip ("knob_metal_mesh", 120, 120, 5, 100.0f, 100.0f,
                              [] (Graphics& g, int k) { drawPlainKnob (g, knobAngle (proportionOf (k, 5)), Colour (0xff5d636b), Colour (0xffa7adb5), Colour (0xff17191c)); }));
    out.push_back (makeStrip ("knob_66_black2", 66, 66, 10, 100.0f, 100.0f,
                              [] (Graphics& g, int k) { drawPlainKnob (g, knobAngle (proportionOf (k, 10)), Colour (0xff2a2c30), Colour (0xff111214), Colours::white); }));
    out.push_back (makeStrip ("Vintage", 128, 128, 101, 100.0f, 100.0f,
                              [] (Graphics& g, int k) { drawPlainKnob (g, knobAngle (proportionOf (k, 101)), Colour (0xff3a3d42), Colour (0xff0f1012), amber); }));
    out.push_back (makeStrip ("switch_metal", 64, 64, 2, 100.0f, 100.0f,
                              [] (Graphics& g, int k) { drawToggle (g, k == 0); }));
    out.push_back (makeStrip ("VintageNoDigits", 128, 128, 101, 100.0f, 100.0f,
                              [] (Graphics& g, int k) { drawBigDial (g, proportionOf (k, 101)); }));
    out.push_back (makeStrip ("knob_plastic", 72, 72, 101, 100.0f, 100.0f,
                              [] (Graphics& g, int k) { drawArcKnob (g, proportionOf (k, 101)); }));
    out.push_back (makeStrip ("Vintage_VUMeter", 128, 128, 101, 100.0f, 100.0f,
                              [] (Graphics& g, int k) { drawVuMeter (g, proportionOf (k, 101)); }));
    out.push_back (makeStrip ("SliderWGreenIndicator", 24, 180, 128, 24.0f, 180.0f,
                              [] (Graphics& g, int k) { drawVerticalSlider (g, proportionOf (k, 128)); }));
    out.push_back (makeStrip ("Knob_3Pos", 256, 256, 3, 100.0f, 100.0f,
                              [] (Graphics& g, int k) { drawPlainKnob (g, deg (-60.0f + 60.0f * (float) k), Colour (0xff3a3d42), Colour (0xff1d1f23), inkColour); }));
    out.push_back (makeStrip ("PulsingLightStack", 96, 96, 64, 100.0f, 100.0f,
                              [] (Graphics& g, int k) { drawPulsingLamp (g, k, 64); }));
    out.push_back (makeStrip ("PulsingLightLeftStack", 198, 198, 64, 100.0f, 100.0f,
                              [] (Graphics& g, int k) { drawPulsingLamp (g, k, 64); }));
    out.push_back (makeStrip ("CircularMeterBrown", 100, 100, 128, 100.0f, 100.0f,
                              [] (Graphics& g, int k) { drawBrownMeter (g, proportionOf (k, 128)); }));
    out.push_back (makeStrip ("HorizSliderSlotMeter", 128, 32, 32, 128.0f, 32.0f,
                              [] (Graphics& g, int k) { drawSlotMeter (g, proportionOf (k, 32)); }));

    return out;
}

//==============================================================================
namespace
{
    const SkinImage& find (const std::vector<SkinImage>& images, const String& name)
    {
        for (auto& i : images)
            if (i.name == name)
                return i;

        jassertfalse;
        return images.front();
    }

    /** A rotary strip control as the plug-in draws it: the frame square one pixel left of
        centre in the control's bounds (panel coordinates), at the value's frame. */
    void placeRotary (Graphics& g, const SkinImage& strip, Rectangle<int> bounds, double proportion)
    {
        const int frameCount = strip.image.getHeight() / strip.image.getWidth();
        const int frame = (int) std::ceil ((frameCount - 1.0) * proportion);
        const float halfWidth = (float) bounds.getWidth() * 0.5f, halfHeight = (float) bounds.getHeight() * 0.5f;
        const float radius = jmin (halfWidth, halfHeight);
        const int left = (int) ((float) bounds.getX() + halfWidth - radius - 1.0f);
        const int top = (int) ((float) bounds.getY() + halfHeight - radius);
        const int side = 2 * (int) radius;
        g.drawImage (strip.image, left, top, side, side, 0, strip.image.getWidth() * frame, strip.image.getWidth(), strip.image.getWidth());
    }

    void placePicture (Graphics& g, const SkinImage& picture, Rectangle<int> bounds)
    {
        g.drawImage (picture.image, bounds.toFloat(), RectanglePlacement::stretchToFit);
    }
}

Image drawPanelPreview (const std::vector<SkinImage>& images, int edge)
{
    Image out (Image::ARGB, edge, edge, true, SoftwareImageType());
    Graphics g (out);
    g.setImageResamplingQuality (Graphics::highResamplingQuality);
    g.addTransform (AffineTransform::scale ((float) edge / 512.0f));

    g.drawImage (find (images, "sp_bgnd").image, Rectangle<float> (0.0f, 0.0f, 512.0f, 512.0f), RectanglePlacement::stretchToFit);

    // Default parameter values; switches as the defaults set them (SYNC, GRANULAR and ON on).
    placeRotary (g, find (images, "VintageNoDigits"), { 68, 176, 115, 115 }, 0.6);
    placeRotary (g, find (images, "VintageNoDigits"), { 336, 175, 115, 115 }, 0.48);
    placeRotary (g, find (images, "Vintage_VUMeter"), { 369, 44, 78, 78 }, 0.62);
    placeRotary (g, find (images, "knob_plastic"), { 171, 437, 46, 46 }, 0.75);
    placeRotary (g, find (images, "knob_plastic"), { 213, 437, 46, 46 }, 0.6);
    placeRotary (g, find (images, "knob_plastic"), { 255, 437, 46, 46 }, 0.25);
    placeRotary (g, find (images, "knob_plastic"), { 297, 437, 46, 46 }, 0.2);
    placeRotary (g, find (images, "knob_plastic"), { 235, 248, 46, 46 }, 0.75);
    // FREEZE and REVERSE are off at the defaults: their indicators are hidden and the
    // background's unlit lamps show.

    placePicture (g, find (images, "HorizOnOffSliderSwitchStackOn"), { 82, 66, 42, 22 });
    placePicture (g, find (images, "switch_metal_on"),  { 232, 184, 50, 50 });
    placePicture (g, find (images, "LightOn"),          { 242, 131, 28, 28 });
    placePicture (g, find (images, "LightOff"),         { 178, 322, 28, 28 });
    placePicture (g, find (images, "switch_metal_off"), { 167, 372, 50, 50 });
    placePicture (g, find (images, "LightOn"),          { 243, 322, 28, 28 });
    placePicture (g, find (images, "switch_metal_on"),  { 231, 372, 50, 50 });
    placePicture (g, find (images, "LightOff"),         { 307, 322, 28, 28 });
    placePicture (g, find (images, "switch_metal_off"), { 296, 372, 50, 50 });

    // The two value readouts are written by the panel at run time, not by the artwork: their
    // windows are left empty here (docs/editor-*.png show the real panel).

    return out;
}

Image drawContactSheet (const std::vector<SkinImage>& images)
{
    const int cell = 170, columns = 6, labelHeight = 26, margin = 24;
    const int previewEdge = 1024;

    struct Item { const SkinImage* image; int frame; String caption; };
    std::vector<Item> items;

    for (auto& i : images)
    {
        if (i.name == "sp_bgnd")
            continue;

        if (i.frameCount == 1)
        {
            items.push_back ({ &i, 0, i.name });
        }
        else
        {
            const int middle = (i.frameCount - 1) / 2;
            for (int f : { 0, middle, i.frameCount - 1 })
                items.push_back ({ &i, f, i.name + " " + String (f + 1) + "/" + String (i.frameCount) });
        }
    }

    const int rows = ((int) items.size() + columns - 1) / columns;
    const int gridWidth = columns * cell;
    const int width = margin * 3 + previewEdge + gridWidth;
    const int height = margin * 2 + jmax (previewEdge + 40 + 256, rows * (cell + labelHeight));

    Image sheet (Image::ARGB, width, height, true, SoftwareImageType());
    Graphics g (sheet);
    g.fillAll (Colour (0xff3b3e43));
    g.setImageResamplingQuality (Graphics::highResamplingQuality);

    const auto caption = makeFont (fonts().sans, 12.0f);
    g.drawImageAt (drawPanelPreview (images, previewEdge), margin, margin);
    g.drawImageAt (drawPanelPreview (images, 256), margin, margin + previewEdge + 40);
    g.setFont (caption);
    g.setColour (Colours::white);
    putText (g, "the skin composited by its generator at 1024 px, default settings (the readouts stay empty: the panel writes them)",
             Rectangle<float> ((float) margin, (float) (margin + previewEdge + 4), (float) previewEdge, 20.0f), Justification::centredLeft);
    putText (g, "the same at 256 px", Rectangle<float> ((float) (margin + 270), (float) (margin + previewEdge + 40), 400.0f, 20.0f),
             Justification::centredLeft);

    // Checkerboard behind the cells shows transparency.
    for (size_t n = 0; n < items.size(); ++n)
    {
        const int col = (int) n % columns, row = (int) n / columns;
        const Rectangle<int> area (margin * 2 + previewEdge + col * cell, margin + row * (cell + labelHeight), cell - 10, cell - 10);

        for (int y = 0; y < area.getHeight(); y += 10)
            for (int x = 0; x < area.getWidth(); x += 10)
            {
                g.setColour (((x + y) / 10) % 2 == 0 ? Colour (0xff55595f) : Colour (0xff4a4e54));
                g.fillRect (area.getX() + x, area.getY() + y, jmin (10, area.getWidth() - x), jmin (10, area.getHeight() - y));
            }

        const auto frame = items[n].image->getFrame (items[n].frame);
        g.drawImageWithin (frame, area.getX() + 4, area.getY() + 4, area.getWidth() - 8, area.getHeight() - 8,
                           RectanglePlacement::centred | RectanglePlacement::onlyReduceInSize);

        g.setColour (Colours::white);
        g.setFont (caption);
        putText (g, items[n].caption, Rectangle<int> (area.getX(), area.getBottom() + 2, area.getWidth(), labelHeight - 4).toFloat(),
                 Justification::centredLeft);
    }

    return sheet;
}
}
