// paint_pictures — draws the room pictures, the logo and the window icons
// used by the lighting control programs.
//
// Usage: paint_pictures <pictures-folder> [<icons-folder>]
// (the theme icons go to <icons-folder>/hicolor)
//
// Everything is drawn with QPainter in a flat style, without any randomness,
// so running the tool again produces exactly the same files.

#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QString>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// ---------------------------------------------------------------------------
// Picture geometry
// ---------------------------------------------------------------------------

constexpr int kWidth = 1024;
// The caption band takes the remaining rows below the scene, kHeight - kSceneHeight = 768 - 688 =
// 80 pixels.
constexpr int kHeight = 768;
// Room drawing is clipped to rows 0..687 and only these rows get lamp light; caption() paints from
// this row down to kHeight.
constexpr int kSceneHeight = 688; // the caption band fills the rest
// The floor plane sits at the same y as the bottom of the scene area, so at z = 1 the floor edge
// lands exactly on the top of the caption band.
constexpr qreal kFloor = 688.0;   // world height of the floor
constexpr qreal kPi = 3.14159265358979323846;

// P() pulls every point toward this point, and box() compares face coordinates with it to decide
// which faces can be seen.
const QPointF kVp(512.0, 320.0); // vanishing point (eye height)

// A very small perspective: world x/y are measured on the front plane
// (z = 1, which coincides with the picture frame); deeper things have a
// bigger z and shrink towards the vanishing point.
QPointF P(qreal x, qreal y, qreal z)
{
    // At z = 1 a point is returned unchanged; at z = 2 it lands halfway to the vanishing point.
    // For example, P(0, 688, 2) = (512, 320) + ((0, 688) - (512, 320)) / 2 = (256, 504). z must
    // not be zero; a z slightly below 1, such as the 0.98 used for the patio copings, pushes
    // points a little outward past the frame.
    return kVp + (QPointF(x, y) - kVp) / z;
}

// The string goes to QColor's name parser, so the short three-digit form used further down
// ("#a33", "#333") works as well as the six-digit form.
QColor hex(const char *s)
{
    return QColor(QString::fromLatin1(s));
}

// Multiplies channel by channel, scaling back to 0..255 with integer division. For example, 200 *
// 140 / 255 = 109. Alpha comes from a alone. finishScene uses it to darken window bars by the
// night colour.
QColor mul(const QColor &a, const QColor &b)
{
    return QColor(a.red() * b.red() / 255, a.green() * b.green() / 255, a.blue() * b.blue() / 255,
                  a.alpha());
}

// Linear interpolation on floating-point components, alpha included. t = 0 gives a and t = 1 gives
// b. Every caller in this file passes t in 0..1.
QColor mix(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(
        a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
        a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// A vertical gradient made of flat bands: keeps the flat look and the
// PNG files small.
void bands(QPainter &p, const QRectF &r, const QColor &top, const QColor &bottom, int n)
{
    // Draws n bands, each one nth of the rect's height. Band i gets colour i/(n-1), so the first
    // band is exactly top and the last exactly bottom. n == 1 takes top, which avoids a division
    // by zero.
    for (int i = 0; i < n; ++i) {
        const qreal y0 = r.top() + r.height() * i / n, y1 = r.top() + r.height() * (i + 1) / n;
        // floor() and ceil() widen each band outward to whole pixels, so neighbouring bands
        // overlap instead of leaving antialiased seams. For example, with r from y 0 to 100 and n
        // = 3, the middle band spans 33.3..66.7 and fills rows 33..67.
        p.fillRect(QRectF(r.left(), std::floor(y0), r.width(), std::ceil(y1) - std::floor(y0)),
                   mix(top, bottom, n > 1 ? qreal(i) / (n - 1) : 0));
    }
}

// A soft light made of a few flat, translucent discs.
void steppedGlow(QPainter &p, QPointF c, qreal radius, const QColor &inner, const QColor &outer,
                 int steps, int alpha)
{
    // The discs have no outline, so only the overlapping fills show.
    p.setPen(Qt::NoPen);
    // Discs go from the largest, in outer, to the smallest, near inner. Each disc has the same
    // alpha, so the translucent layers stack up and the centre ends up the most opaque.
    for (int i = 0; i < steps; ++i) {
        const qreal t = qreal(i) / steps;
        QColor col = mix(outer, inner, t);
        col.setAlpha(alpha);
        p.setBrush(col);
        // t stays below 1, so the radius never falls under 0.08 * radius. With steps = 5 the last
        // disc is radius * (1 - 0.8 * 0.92) = 0.264 * radius.
        const qreal r = radius * (1.0 - t * 0.92);
        p.drawEllipse(c, r, r);
    }
}

// Deterministic pseudo random numbers for stars, flowers and the like.
struct Lcg
{
    // A seed of 0 is replaced by 1, so a zero seed still gives a usable sequence.
    quint32 state;
    explicit Lcg(quint32 seed)
        : state(seed ? seed : 1u)
    { }
    quint32 next()
    {
        // Standard linear congruential step modulo 2^32, relying on quint32 wraparound. The low 8
        // bits are dropped because the low bits of such a generator repeat with short periods.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    // Keeps 16 of the 24 returned bits, so results run from 0 to 1 inclusive in steps of 1/65535.
    qreal unit() { return (next() & 0xFFFF) / 65535.0; }
    // Both ends can be returned, since unit() reaches exactly 0 and 1.
    qreal range(qreal a, qreal b) { return a + (b - a) * unit(); }
};

// QPolygonF has no initializer-list constructor here, so the points go through a QVector.
QPolygonF poly(std::initializer_list<QPointF> pts)
{
    return QPolygonF(QVector<QPointF>(pts));
}

// A world rectangle on the plane of constant z, parallel to the frame. Corners run top-left,
// top-right, bottom-right, bottom-left. At a single z, P scales about the vanishing point, so the
// result is still an axis-aligned rectangle on screen.
QPolygonF backQuad(qreal x0, qreal y0, qreal x1, qreal y1, qreal z)
{
    return poly({P(x0, y0, z), P(x1, y0, z), P(x1, y1, z), P(x0, y1, z)});
}

// A rectangle lying on a side wall (the plane of constant x).
QPolygonF sideQuad(qreal x, qreal y0, qreal y1, qreal z0, qreal z1)
{
    // The corners run near-top, far-top, far-bottom, near-bottom, where near means the lower z.
    // This keeps the outline from crossing itself.
    return poly({P(x, y0, z0), P(x, y0, z1), P(x, y1, z1), P(x, y1, z0)});
}

// A rectangle lying on a horizontal plane (constant y).
QPolygonF flatQuad(qreal y, qreal x0, qreal x1, qreal z0, qreal z1)
{
    // The z0 edge is the one nearer the viewer. For a floor (y below eye level) it is drawn lower
    // on screen than the z1 edge.
    return poly({P(x0, y, z0), P(x1, y, z0), P(x1, y, z1), P(x0, y, z1)});
}

// a is the half-width in world x units; b is the half-depth in z units, so b = 0.2 spans cz ± 0.2.
// Points are projected one by one, so the near half (smaller z) spreads wider on screen. cz - b
// must stay above zero.
QPolygonF flatEllipse(qreal cx, qreal y, qreal cz, qreal a, qreal b, int n = 56)
{
    QPolygonF pg;
    for (int i = 0; i < n; ++i) {
        // Angles run from 0 up to, but not including, 2π. drawPolygon closes the outline, so the
        // first point is not repeated.
        const qreal t = 2 * kPi * i / n;
        pg << P(cx + a * std::cos(t), y, cz + b * std::sin(t));
    }
    return pg;
}

// A default (invalid) edge colour draws no outline. The pen and brush are left set on the painter
// afterwards, so a later draw that does not set its own inherits them.
void fill(QPainter &p, const QPolygonF &pg, const QColor &c, const QColor &edge = QColor(),
          qreal width = 1.5)
{
    if (edge.isValid())
        p.setPen(QPen(edge, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    else
        p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPolygon(pg);
}

// Only the pen is changed; the brush stays as the last fill set it.
void line(QPainter &p, QPointF a, QPointF b, const QColor &c, qreal w)
{
    p.setPen(QPen(c, w, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(a, b);
}

// A box in the little perspective world; faces turned away are skipped.
void box(QPainter &p, qreal x0, qreal x1, qreal y0, qreal y1, qreal z0, qreal z1, const QColor &c,
         bool outline = true)
{
    // An invalid colour passed on to fill() is what turns the outlines off when outline is false.
    const QColor edge = outline ? c.darker(150) : QColor();
    // Faces are culled against eye level. The top face at y0 can be seen only when it lies below
    // the vanishing point (screen y grows downward), and the bottom face only when above. The x0
    // side shows only right of centre, and the x1 side only left of it. For example, a bed frame
    // with y0 = 590 > 320 shows its top.
    if (y0 > kVp.y())
        fill(p, flatQuad(y0, x0, x1, z0, z1), c.lighter(112), edge, 1.2);
    if (y1 < kVp.y())
        fill(p, flatQuad(y1, x0, x1, z0, z1), c.darker(125), edge, 1.2);
    if (x0 > kVp.x())
        fill(p, sideQuad(x0, y0, y1, z0, z1), c.darker(118), edge, 1.2);
    if (x1 < kVp.x())
        fill(p, sideQuad(x1, y0, y1, z0, z1), c.darker(118), edge, 1.2);
    // Only the front face at z0 is drawn, and it comes last so it covers the side edges. Boxes are
    // not depth-sorted, so callers must draw far things before near ones.
    fill(p, backQuad(x0, y0, x1, y1, z0), c, edge, 1.2);
}

// ---------------------------------------------------------------------------
// Scene bookkeeping: lamps glow in the lit picture, windows keep their
// moonlight in the dark one.
// ---------------------------------------------------------------------------

struct Lamp
{
    // Position in picture pixels, already projected.
    QPointF pos;
    // Radius in pixels within which applyLampLight adds this lamp's light. It is not scaled again
    // by depth.
    qreal radius;
};

struct Glass
{
    // The projected outline of the glass. paintGlass uses it as the clip when it fills the sky.
    QPolygonF pane;
    // Lines already in picture coordinates; they are drawn outside the clip, on top of the pane.
    QVector<QLineF> bars;
    // Kept so finishScene can darken the bars with the night colour when it repaints the window in
    // the dark picture.
    QColor barColor;
    qreal barWidth = 4;
    // When set, paintGlass puts a moon in the pane's upper-right area.
    bool moon = false;
    // Only finishScene uses it, and only in the dark picture. backWindow fills it only when asked;
    // sideWindow never does.
    QPolygonF beam; // moonlight falling into the room (may be empty)
};

// A room function draws through p and appends lamps, glass and moons. After drawing, finishScene
// and applyLampLight read these lists. The Scene holds a reference, so it must not outlive the
// painter.
struct Scene
{
    QPainter &p;
    bool lit;
    QVector<Lamp> lamps;
    QVector<Glass> glass;
    QVector<QPair<QPointF, qreal>> moons; // outdoor moons (centre, radius)
    // Used with multiply composition. For example, a red channel of 200 becomes 200 * 70 / 255 ≈
    // 54, and blue keeps the most of its value.
    QColor night = QColor(70, 82, 140);   // multiplied over the dark picture
    // Passed as applyLampLight's strength, which is the largest blend weight of lamp colour over a
    // pixel. The outdoor scenes lower it.
    qreal glow = 0.72;                    // strength of the lamp light
};

// Band count is height / 40, at least 3. Stars come from an Lcg seeded with seed, so the same seed
// and star count give the same sky every run. bright picks lighter band colours and is used only
// for the repaint in the dark picture.
void paintSky(QPainter &p, const QRectF &r, bool bright, quint32 seed, int stars)
{
    bands(p, r, bright ? hex("#1b2c63") : hex("#101c44"), bright ? hex("#3d5a9e") : hex("#2a3f7a"),
          std::max(3, int(r.height() / 40)));
    // The random numbers are drawn in a fixed order: two per star for position, then one for size.
    Lcg rnd(seed);
    p.setPen(Qt::NoPen);
    p.setBrush(hex("#f4f1d6"));
    for (int i = 0; i < stars; ++i) {
        // Stars are kept 4 pixels inside the rect so none is cut in half by its edge.
        const QPointF c(rnd.range(r.left() + 4, r.right() - 4),
                        rnd.range(r.top() + 4, r.bottom() - 4));
        // Star radius falls between 1 and 2.4 pixels.
        const qreal s = 1.0 + rnd.range(0, 1.4);
        p.drawEllipse(c, s, s);
    }
}

// Crater offsets and sizes are fractions of r, so the moon looks the same at any size.
void paintMoon(QPainter &p, QPointF c, qreal r)
{
    p.setPen(Qt::NoPen);
    p.setBrush(hex("#f6f0c8"));
    // The disc is drawn first and the three craters on top of it.
    p.drawEllipse(c, r, r);
    // a few craters
    p.setBrush(hex("#e2dab0"));
    p.drawEllipse(c + QPointF(-r * 0.35, -r * 0.2), r * 0.22, r * 0.22);
    p.drawEllipse(c + QPointF(r * 0.3, r * 0.3), r * 0.16, r * 0.16);
    p.drawEllipse(c + QPointF(r * 0.1, -r * 0.5), r * 0.1, r * 0.1);
}

void paintGlass(QPainter &p, const Glass &g, bool bright, const QColor &bar)
{
    // The sky fills the pane's bounding box; the clip path set below trims it to the pane's real
    // shape, which matters for slanted side-wall panes.
    const QRectF r = g.pane.boundingRect();
    p.save();
    QPainterPath clip;
    clip.addPolygon(g.pane);
    p.setClipPath(clip);
    // The seed comes from the pane's position and size, so each window gets its own stars, the
    // same in the lit and dark picture. The star count follows the area. For example, the first
    // bedroom window projects to about 130 x 125 pixels: 16250 / 1500 = 10, plus 2 gives 12 stars.
    paintSky(p, r, bright, quint32(r.x() * 7 + r.y() * 13 + r.width()),
             int(r.width() * r.height() / 1500) + 2);
    if (g.moon) {
        // Moon radius is 13% of the pane's shorter side; its centre sits 72% across and 25% down.
        const qreal mr = std::min(r.width(), r.height()) * 0.13;
        const QPointF mc(r.right() - r.width() * 0.28, r.top() + r.height() * 0.25);
        // The halo is added only on the bright repaint that finishScene makes for the dark
        // picture.
        if (bright)
            steppedGlow(p, mc, mr * 4, hex("#dce6ff"), hex("#9fb4e8"), 5, 30);
        paintMoon(p, mc, mr);
    }
    // The clip is removed before the bars, so wide bars may spill past the pane onto the frame.
    p.restore();
    p.setPen(QPen(bar, g.barWidth, Qt::SolidLine, Qt::SquareCap));
    for (const QLineF &l : g.bars)
        p.drawLine(l);
}

// A window on the back wall (plane z) with a cross shaped frame.
void backWindow(Scene &s, qreal x0, qreal y0, qreal x1, qreal y1, qreal z, const QColor &frame,
                bool moon = true, bool beam = true)
{
    QPainter &p = s.p;
    // The frame reaches 14 world units beyond the pane on every side, which is 7 pixels at z = 2.
    fill(p, backQuad(x0 - 14, y0 - 14, x1 + 14, y1 + 14, z), frame, frame.darker(140));
    // sill
    fill(p, backQuad(x0 - 26, y1 + 10, x1 + 26, y1 + 24, z), frame.lighter(108), frame.darker(140));
    Glass g;
    // The pane is painted after the frame quad, so it covers the middle of the frame.
    g.pane = backQuad(x0, y0, x1, y1, z);
    // The vertical bar sits at the middle; the horizontal bar sits 42% of the way down.
    const qreal xm = (x0 + x1) / 2, ym = y0 + (y1 - y0) * 0.42;
    g.bars << QLineF(P(xm, y0, z), P(xm, y1, z)) << QLineF(P(x0, ym, z), P(x1, ym, z));
    g.barColor = frame;
    // Dividing by z shrinks the bar like everything else on that plane, so at z = 2 it is 5 pixels
    // wide.
    g.barWidth = 10 / z;
    g.moon = moon;
    if (beam)
        g.beam = poly({P(x0, y1, z), P(x1, y1, z), P(x1 + 120, kFloor, z - 0.5),
                       P(x0 + 120, kFloor, z - 0.5)});
    // The first paint always uses the plain sky. In the dark picture finishScene repaints the same
    // Glass brightly after the night tint.
    paintGlass(p, g, false, frame);
    // Recorded so finishScene can find it again.
    s.glass << g;
}

// A window on a side wall (plane x).
void sideWindow(Scene &s, qreal x, qreal y0, qreal y1, qreal z0, qreal z1, const QColor &frame)
{
    QPainter &p = s.p;
    // The frame's margin along the wall is given in depth units (0.03), because on a side wall z
    // runs across the window.
    fill(p, sideQuad(x, y0 - 14, y1 + 14, z0 - 0.03, z1 + 0.03), frame, frame.darker(140));
    Glass g;
    g.pane = sideQuad(x, y0, y1, z0, z1);
    const qreal zm = (z0 + z1) / 2, ym = y0 + (y1 - y0) * 0.42;
    g.bars << QLineF(P(x, y0, zm), P(x, y1, zm)) << QLineF(P(x, ym, z0), P(x, ym, z1));
    g.barColor = frame;
    // A fixed pixel width, since depth varies along a side-wall bar.
    g.barWidth = 7;
    // Side windows always show a moon and never cast a beam.
    g.moon = true;
    paintGlass(p, g, false, frame);
    s.glass << g;
}

enum class LampStyle { Pendant, Dome, Tube };

// A lamp hanging from the ceiling at (x, z).
void ceilingLamp(Scene &s, qreal x, qreal z, LampStyle style = LampStyle::Pendant, qreal drop = 110,
                 qreal glow = 720)
{
    QPainter &p = s.p;
    // k scales sizes given in pixels at z = 1 to the lamp's depth. Parts built from these offsets
    // bypass P, so they must be scaled by hand.
    const qreal k = 1.0 / z;
    // Lamp colours follow lit, so the dark picture shows a grey, unlit lamp even before
    // finishScene tints it.
    const QColor bulb = s.lit ? hex("#fff6c8") : hex("#8c939b");
    const QColor shade = s.lit ? hex("#f3c45a") : hex("#a49a86");
    if (style == LampStyle::Pendant) {
        // A pendant hangs from the ceiling (y = 0) down to y = drop, both projected at the lamp's
        // depth.
        const QPointF top = P(x, 0, z);
        const QPointF at = P(x, drop, z);
        // The cord is never thinner than 1.5 pixels, however deep the lamp sits.
        line(p, top, at, hex("#4a4036"), std::max(1.5, 4 * k));
        fill(p,
             poly({QPointF(at.x() - 8 * k, at.y() - 6 * k), QPointF(at.x() + 8 * k, at.y() - 6 * k),
                   QPointF(at.x() + 12 * k, at.y() + 4 * k),
                   QPointF(at.x() - 12 * k, at.y() + 4 * k)}),
             hex("#5a5046"));
        QPainterPath sh;
        sh.moveTo(at.x() - 26 * k, at.y() + 2 * k);
        sh.lineTo(at.x() + 26 * k, at.y() + 2 * k);
        sh.lineTo(at.x() + 80 * k, at.y() + 62 * k);
        sh.lineTo(at.x() - 80 * k, at.y() + 62 * k);
        sh.closeSubpath();
        p.setPen(QPen(shade.darker(150), 1.5));
        p.setBrush(shade);
        p.drawPath(sh);
        // The bulb sits 66 * k below the hanging point, inside the bottom of the shade; this is
        // where the light is centred.
        const QPointF b(at.x(), at.y() + 66 * k);
        p.setPen(QPen(bulb.darker(130), 1.2));
        p.setBrush(bulb);
        p.drawEllipse(b, 20 * k, 16 * k);
        // The glow radius shrinks with depth. For example, the default 720 at z = 1.5 gives a
        // radius of 480 pixels.
        s.lamps << Lamp{b, glow * k};
    } else if (style == LampStyle::Dome) {
        // A dome sits flush with the ceiling, and drop is ignored for this style.
        const QPointF c = P(x, 0, z);
        QPainterPath d;
        d.moveTo(c.x() - 90 * k, c.y() + 3);
        // The rectangle is centred on the ceiling point. arcTo starts at the left end and sweeps
        // 180° toward the bottom of the rect, so the dome bulges 50 * k downward.
        d.arcTo(QRectF(c.x() - 90 * k, c.y() - 50 * k, 180 * k, 100 * k), 180, 180);
        d.closeSubpath();
        p.setPen(QPen(bulb.darker(140), 1.5));
        p.setBrush(bulb);
        p.drawPath(d);
        // The trim ring is slightly wider than the dome, so it hides where the dome meets the
        // ceiling.
        fill(p,
             poly({QPointF(c.x() - 96 * k, c.y()), QPointF(c.x() + 96 * k, c.y()),
                   QPointF(c.x() + 90 * k, c.y() + 8 * k), QPointF(c.x() - 90 * k, c.y() + 8 * k)}),
             hex("#c9c2b4"), hex("#8a8275"));
        // The light is centred 30 * k below the ceiling point, inside the dome.
        s.lamps << Lamp{QPointF(c.x(), c.y() + 30 * k), glow * k};
    } else {
        // fluorescent tube in a metal housing
        box(p, x - 150, x + 150, 14, 34, z, z + 0.08, hex("#b8bcc0"));
        const QPolygonF tube = backQuad(x - 140, 34, x + 140, 48, z);
        fill(p, tube, s.lit ? hex("#fbfbf0") : hex("#9aa2a8"), hex("#7c8288"));
        // The light is centred on the tube's vertical middle: (34 + 48) / 2 = 41.
        const QPointF c = (P(x, 41, z));
        s.lamps << Lamp{c, glow * k};
    }
}

// A light that only glows (table lamps, garden lights...), drawn by the caller.
void addGlow(Scene &s, QPointF c, qreal radius)
{
    // The radius is stored as given, in pixels. Callers must scale it for depth themselves, as
    // tableLamp does with 150 * k.
    s.lamps << Lamp{c, radius};
}

struct Shell
{
    // One colour per surface of the room box.
    QColor back, left, right, floor, ceiling;
    // Depth of the back wall. At the default 2 the back wall is drawn at half size.
    qreal zb = 2.0;
};

void drawShell(Scene &s, const Shell &sh)
{
    QPainter &p = s.p;
    const qreal zb = sh.zb;
    // Every surface spans from the frame (z = 1) to the back wall. For zb = 2 the back wall
    // projects to x 256..768 and y 160..504.
    fill(p, poly({P(0, 0, 1), P(1024, 0, 1), P(1024, 0, zb), P(0, 0, zb)}), sh.ceiling);
    fill(p, sideQuad(0, 0, kFloor, 1, zb), sh.left);
    fill(p, sideQuad(1024, 0, kFloor, 1, zb), sh.right);
    fill(p, flatQuad(kFloor, 0, 1024, 1, zb), sh.floor);
    // The back wall goes last among the big surfaces, so its edges cover the inner ends of the
    // ceiling, walls and floor.
    fill(p, backQuad(0, 0, 1024, kFloor, zb), sh.back);
    // skirting boards
    fill(p, backQuad(0, kFloor - 24, 1024, kFloor, zb), sh.back.darker(135));
    fill(p, sideQuad(0, kFloor - 24, kFloor, 1, zb), sh.left.darker(135));
    fill(p, sideQuad(1024, kFloor - 24, kFloor, 1, zb), sh.right.darker(135));
    // corners
    const QColor edge = sh.back.darker(150);
    line(p, P(0, 0, zb), P(0, kFloor, zb), edge, 2);
    line(p, P(1024, 0, zb), P(1024, kFloor, zb), edge, 2);
    line(p, P(0, 0, zb), P(1024, 0, zb), edge, 2);
    line(p, P(0, kFloor, zb), P(1024, kFloor, zb), edge, 2);
    line(p, P(0, 0, 1), P(0, 0, zb), edge, 2);
    line(p, P(1024, 0, 1), P(1024, 0, zb), edge, 2);
}

void floorBoards(QPainter &p, const Shell &sh, qreal spacing)
{
    const QColor c = sh.floor.darker(118);
    // The long board seams run into the room, one every spacing units along x.
    for (qreal x = spacing; x < 1024; x += spacing)
        line(p, P(x, kFloor, 1), P(x, kFloor, sh.zb), c, 1.5);
    // staggered board ends
    int row = 0;
    // The board ends step 0.45 in depth. Each row starts 0.17 later than the last, repeating every
    // three rows. For example, with spacing 85 and zb = 2, row 0 has ends at z 1.15 and 1.60, row
    // 1 at 1.32 and 1.77, and row 2 at 1.49 and 1.94.
    for (qreal x = 0; x < 1024; x += spacing, ++row) {
        for (qreal z = 1.15 + 0.17 * (row % 3); z < sh.zb; z += 0.45)
            line(p, P(x, kFloor, z), P(std::min(x + spacing, 1024.0), kFloor, z), c, 1.2);
    }
}

void floorTiles(QPainter &p, const Shell &sh, int nx, int nz, const QColor &a, const QColor &b)
{
    // The floor is split into nx by nz tiles from z = 1 to zb. Equal depth steps come out thinner
    // on screen toward the back. For example, 8 x 6 tiles give dx = 128 and dz = 1/6 at zb = 2.
    const qreal dx = 1024.0 / nx, dz = (sh.zb - 1.0) / nz;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < nz; ++j)
            fill(p, flatQuad(kFloor, i * dx, (i + 1) * dx, 1 + j * dz, 1 + (j + 1) * dz),
                 ((i + j) % 2) ? a : b, a.darker(125), 1.0);
}

// Tile grid on the back wall and optionally on the side walls.
void wallTiles(QPainter &p, qreal zb, qreal yFrom, qreal yTo, qreal step, const QColor &c,
               bool sides)
{
    // The extra 0.1 keeps the last line at yTo even if the summed steps land a hair above it.
    for (qreal y = yFrom; y <= yTo + 0.1; y += step) {
        line(p, P(0, y, zb), P(1024, y, zb), c, 1.2);
        if (sides) {
            line(p, P(0, y, 1), P(0, y, zb), c, 1.2);
            line(p, P(1024, y, 1), P(1024, y, zb), c, 1.2);
        }
    }
    // Vertical joints appear on the back wall only.
    for (qreal x = 0; x <= 1024; x += step)
        line(p, P(x, yFrom, zb), P(x, yTo, zb), c, 1.2);
    if (sides) {
        // Dividing by 600 turns the pixel step into a depth step. For example, 64 / 600 ≈ 0.107
        // gives about ten joints between z = 1 and 2.
        for (qreal z = 1.0; z < zb; z += step / 600.0) {
            line(p, P(0, yFrom, z), P(0, yTo, z), c, 1.0);
            line(p, P(1024, yFrom, z), P(1024, yTo, z), c, 1.0);
        }
    }
}

void curtains(QPainter &p, qreal x0, qreal x1, qreal y0, qreal y1, qreal z, const QColor &c)
{
    // two gathered curtains on either side of a window plus the rail
    const qreal w = 70;
    for (int side = 0; side < 2; ++side) {
        // Each curtain is w + 10 = 80 units wide. The left one ends 10 units inside the window's
        // left edge, and the right one starts 10 units inside its right edge.
        const qreal a = side == 0 ? x0 - w : x1 - 10;
        const qreal b = a + w + 10;
        fill(p, backQuad(a, y0, b, y1, z), c, c.darker(140));
        for (int i = 1; i < 4; ++i) {
            // Three fold lines at the quarter points of each curtain.
            const qreal xx = a + (b - a) * i / 4.0;
            line(p, P(xx, y0 + 10, z), P(xx, y1 - 6, z), c.darker(125), 1.5);
        }
    }
    // The rail runs 20 units past both curtains and sits in the 12 units just above y0.
    fill(p, backQuad(x0 - w - 20, y0 - 12, x1 + w + 20, y0, z), hex("#6b4b2e"));
}

void framedPicture(QPainter &p, qreal x0, qreal y0, qreal x1, qreal y1, qreal z, int kind)
{
    // The frame is the full rectangle; the picture itself is inset 14 world units inside it.
    fill(p, backQuad(x0, y0, x1, y1, z), hex("#6b4a2b"), hex("#3e2a18"));
    const qreal m = 14;
    const QPolygonF in = backQuad(x0 + m, y0 + m, x1 - m, y1 - m, z);
    // A constant-z quad projects to an axis-aligned rectangle, so its bounding rect is the picture
    // area exactly. Screen-space fillRect can then be used for the contents.
    const QRectF r = in.boundingRect();
    // kind 0 and 1 pick the two landscapes; any other value gives the abstract blocks.
    if (kind == 0) { // mountains under a sun
        p.fillRect(r, hex("#9fd3ec"));
        p.setPen(Qt::NoPen);
        p.setBrush(hex("#f7c948"));
        p.drawEllipse(QPointF(r.right() - r.width() * 0.25, r.top() + r.height() * 0.3),
                      r.height() * 0.14, r.height() * 0.14);
        fill(
            p,
            poly({r.bottomLeft(), QPointF(r.left() + r.width() * 0.35, r.top() + r.height() * 0.35),
                  QPointF(r.left() + r.width() * 0.62, r.bottom())}),
            hex("#4f7f5a"));
        fill(p,
             poly({QPointF(r.left() + r.width() * 0.4, r.bottom()),
                   QPointF(r.left() + r.width() * 0.7, r.top() + r.height() * 0.5),
                   r.bottomRight()}),
             hex("#3c6a48"));
    } else if (kind == 1) { // sunset over the sea
        // Below the last stop, at 0.6, the gradient keeps its last colour, as QGradient's default
        // pad spread does.
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, hex("#f28c5c"));
        g.setColorAt(0.6, hex("#f7d07a"));
        p.fillRect(r, g);
        p.setPen(Qt::NoPen);
        p.setBrush(hex("#fff0b0"));
        p.drawEllipse(QPointF(r.center().x(), r.top() + r.height() * 0.62), r.height() * 0.18,
                      r.height() * 0.18);
        // The sea covers the bottom 35% and is painted after the sun. With the sun centred at 62%
        // and a radius of 18%, it spans 44%..80% of the height, so its part below 65% is hidden,
        // as if setting.
        p.fillRect(QRectF(r.left(), r.top() + r.height() * 0.65, r.width(), r.height() * 0.35),
                   hex("#3f6fa0"));
    } else { // abstract blocks
        p.fillRect(r, hex("#f4efe2"));
        p.fillRect(QRectF(r.left() + r.width() * 0.1, r.top() + r.height() * 0.15, r.width() * 0.35,
                          r.height() * 0.5),
                   hex("#d9534f"));
        p.fillRect(QRectF(r.left() + r.width() * 0.5, r.top() + r.height() * 0.35, r.width() * 0.4,
                          r.height() * 0.5),
                   hex("#2f6f9f"));
        p.fillRect(QRectF(r.left() + r.width() * 0.25, r.top() + r.height() * 0.7, r.width() * 0.2,
                          r.height() * 0.2),
                   hex("#f0c419"));
    }
    // The inner edge is outlined last, over whatever the picture contents painted.
    p.setPen(QPen(hex("#3e2a18"), 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(in);
}

// Small table lamp standing on (x, y, z).
void tableLamp(Scene &s, qreal x, qreal y, qreal z)
{
    QPainter &p = s.p;
    // The base is 28 units wide and 60 tall, its bottom at y, with almost no depth.
    box(p, x - 14, x + 14, y - 60, y, z - 0.01, z + 0.01, hex("#8a6a4a"));
    const QPointF a = P(x, y - 110, z), b = P(x, y - 55, z);
    // The shade's widths are screen offsets around projected points, so they are scaled by 1/z
    // here.
    const qreal k = 1.0 / z;
    const QColor sc = s.lit ? hex("#fbe3a0") : hex("#b9ae92");
    fill(p,
         poly({QPointF(a.x() - 30 * k, a.y()), QPointF(a.x() + 30 * k, a.y()),
               QPointF(b.x() + 48 * k, b.y()), QPointF(b.x() - 48 * k, b.y())}),
         sc, sc.darker(140));
    // The light sits inside the shade, 80 units above the standing point. For example, at z = 1.92
    // the radius is 150 / 1.92 ≈ 78 pixels.
    addGlow(s, P(x, y - 80, z), 150 * k);
}

void pottedPlant(QPainter &p, qreal x, qreal z, qreal size)
{
    const QColor pot = hex("#b8643a");
    // The pot's top is 2w wide and its bottom 1.5w; its bottom always rests on the floor, whatever
    // z is.
    const qreal w = 50 * size, h = 80 * size;
    const QPointF a = P(x - w, kFloor - h, z), b = P(x + w, kFloor - h, z);
    const QPointF c = P(x + w * 0.75, kFloor, z), d = P(x - w * 0.75, kFloor, z);
    const qreal k = 1.0 / z;
    // leaves
    const QPointF base = P(x, kFloor - h, z);
    const QColor leaf[2] = {hex("#3f8f4a"), hex("#2f7340")};
    // Nine leaves fan across 0.12π..0.88π. Leaves go first so the pot covers their bases.
    for (int i = 0; i < 9; ++i) {
        const qreal ang = kPi * (0.12 + 0.76 * i / 8.0);
        // (i * 5) % 3 cycles 0, 2, 1, so lengths cycle 130, 210, 170 units before size and depth
        // scaling.
        const qreal len = (130 + 40 * ((i * 5) % 3)) * size * k;
        // Negating cos and sin makes leaf 0 point up-left and leaf 8 up-right, since screen y
        // grows downward.
        const QPointF tip = base + QPointF(-std::cos(ang) * len, -std::sin(ang) * len);
        QPainterPath lf;
        const QPointF mid = (base + tip) / 2;
        // n is perpendicular to the leaf's axis and 22% of its length. The two quadratic curves
        // bow to opposite sides, which gives the leaf its width.
        const QPointF n(-(tip - base).y() * 0.22, (tip - base).x() * 0.22);
        lf.moveTo(base);
        lf.quadTo(mid + n, tip);
        lf.quadTo(mid - n, base);
        p.setPen(QPen(leaf[1].darker(130), 1));
        p.setBrush(leaf[i % 2]);
        p.drawPath(lf);
    }
    fill(p, poly({a, b, c, d}), pot, pot.darker(150));
    // The rim band sticks out 4 * k on each side and spans from 6 * k above the pot's top to 8 * k
    // below it.
    fill(p,
         poly({a - QPointF(4 * k, 6 * k), b + QPointF(4 * k, -6 * k), b + QPointF(4 * k, 8 * k),
               a + QPointF(-4 * k, 8 * k)}),
         pot.lighter(110), pot.darker(150));
}

// A door standing in a side wall, with frame, panels and knob.
void sideDoor(QPainter &p, qreal x, qreal z0, qreal z1, const QColor &wood)
{
    // The frame is a cream surround, 0.04 deeper on each side than the door. Its top is at 150,
    // twenty units above the door's top at 170.
    fill(p, sideQuad(x, 150, kFloor, z0 - 0.04, z1 + 0.04), hex("#f3ead6"), hex("#9d927c"));
    fill(p, sideQuad(x, 170, kFloor, z0, z1), wood, wood.darker(150));
    const qreal dz = z1 - z0;
    // The two panels are inset 18% of the door's depth span at each end.
    fill(p, sideQuad(x, 215, 400, z0 + dz * 0.18, z1 - dz * 0.18), wood.lighter(112),
         wood.darker(140), 1);
    fill(p, sideQuad(x, 450, 640, z0 + dz * 0.18, z1 - dz * 0.18), wood.lighter(112),
         wood.darker(140), 1);
    // The knob sits 90% of the way from z0 to z1. Its radius is divided by that depth, like any
    // other size.
    const qreal zk = z1 - dz * 0.1;
    const QPointF k = P(x, 430, zk);
    p.setPen(QPen(hex("#7a5d12"), 1));
    p.setBrush(hex("#e8c04a"));
    p.drawEllipse(k, 9 / zk, 9 / zk);
}

void backDoor(QPainter &p, qreal x0, qreal x1, qreal y0, qreal z, const QColor &wood)
{
    // The frame surround is 18 units wider than the door on each side and above it, and runs down
    // to the floor.
    fill(p, backQuad(x0 - 18, y0 - 18, x1 + 18, kFloor, z), hex("#f3ead6"), hex("#9d927c"));
    fill(p, backQuad(x0, y0, x1, kFloor, z), wood, wood.darker(150));
    const qreal w = x1 - x0, h = kFloor - y0;
    // The panels fill 8%..42% and 52%..92% of the door's height, inset 15% from each side.
    fill(p, backQuad(x0 + w * 0.15, y0 + h * 0.08, x1 - w * 0.15, y0 + h * 0.42, z),
         wood.lighter(112), wood.darker(140), 1);
    fill(p, backQuad(x0 + w * 0.15, y0 + h * 0.52, x1 - w * 0.15, y0 + h * 0.92, z),
         wood.lighter(112), wood.darker(140), 1);
    p.setPen(QPen(hex("#7a5d12"), 1));
    p.setBrush(hex("#e8c04a"));
    // The knob sits 10% of the door's width from the right edge, at half height.
    p.drawEllipse(P(x1 - w * 0.1, y0 + h * 0.5, z), 10 / z, 10 / z);
}

// ---------------------------------------------------------------------------
// Rooms
// ---------------------------------------------------------------------------

void roomCuarto1(Scene &s)
{
    QPainter &p = s.p;
    // The shell order is back, left, right, floor, ceiling, matching Shell's fields.
    Shell sh{hex("#bcd7ee"), hex("#a6c5e2"), hex("#a6c5e2"), hex("#c9955b"), hex("#eef3f8")};
    drawShell(s, sh);
    // Things are drawn from the back wall toward the viewer, because box() never sorts by depth.
    floorBoards(p, sh, 85);
    backWindow(s, 600, 170, 860, 420, sh.zb, hex("#f5f1e8"));
    // The curtains go after the window so they cover its frame at the sides.
    curtains(p, 600, 860, 150, 470, sh.zb, hex("#f2a65a"));
    framedPicture(p, 120, 190, 330, 350, sh.zb, 0);
    // rug
    fill(p, flatEllipse(640, kFloor, 1.45, 200, 0.2), hex("#e46f6f"), hex("#b24a4a"));
    fill(p, flatEllipse(640, kFloor, 1.45, 150, 0.14), hex("#f4c56b"));
    // single bed against the left side of the back wall
    const QColor wood = hex("#8b5a34");
    // The bed's parts go from the headboard (z near 2) toward the foot board (z ≈ 1.3). Each
    // nearer front face paints over the farther ones.
    box(p, 30, 350, 400, kFloor, 1.95, 2.0, wood);          // headboard
    box(p, 30, 350, 590, kFloor, 1.32, 1.95, wood);         // frame
    box(p, 40, 340, 548, 590, 1.33, 1.94, hex("#f7f7f2"));  // mattress
    box(p, 170, 290, 515, 550, 1.80, 1.92, hex("#ffffff")); // pillow
    box(p, 34, 346, 540, 606, 1.30, 1.72, hex("#3f7fc4"));  // quilt
    box(p, 30, 350, 575, kFloor, 1.29, 1.32, wood);         // foot board
    // nightstand with a small lamp
    box(p, 380, 500, 570, kFloor, 1.85, 1.98, hex("#a8713f"));
    line(p, P(385, 620, 1.85), P(495, 620, 1.85), hex("#6e4522"), 1.5);
    // The lamp stands on y = 570, the top of the nightstand box drawn just before it.
    tableLamp(s, 440, 570, 1.92);
    // toy chest
    box(p, 780, 960, 590, kFloor, 1.25, 1.42, hex("#5fae6a"));
    box(p, 780, 960, 578, 592, 1.25, 1.42, hex("#4d9258"));
    // Registers the room's main light. In the dark picture it is only drawn, and its glow is never
    // applied.
    ceilingLamp(s, 512, 1.5);
}

void roomCuarto2(Scene &s)
{
    QPainter &p = s.p;
    Shell sh{hex("#ecd3dd"), hex("#dcbccb"), hex("#dcbccb"), hex("#a87a5a"), hex("#f8eff3")};
    drawShell(s, sh);
    floorBoards(p, sh, 128);
    // The two trailing flags repeat the defaults: moon shown and moonbeam cast.
    backWindow(s, 30, 190, 200, 420, sh.zb, hex("#f5f1e8"), true, true);
    framedPicture(p, 390, 180, 634, 330, sh.zb, 1);
    // double bed in the middle
    const QColor wood = hex("#5e3b24");
    // The double bed follows the same far-to-near order as the single bed in the first bedroom.
    box(p, 280, 744, 370, kFloor, 1.96, 2.0, wood);
    box(p, 290, 734, 600, kFloor, 1.36, 1.96, wood);
    box(p, 300, 724, 560, 600, 1.37, 1.95, hex("#faf7f0"));
    box(p, 320, 500, 520, 562, 1.80, 1.93, hex("#ffffff"));
    box(p, 524, 704, 520, 562, 1.80, 1.93, hex("#ffffff"));
    box(p, 294, 730, 550, 612, 1.34, 1.76, hex("#8e2f4f"));
    box(p, 294, 730, 548, 560, 1.70, 1.76, hex("#f3e7ea")); // folded sheet
    // nightstands and lamps
    box(p, 160, 270, 580, kFloor, 1.86, 1.98, hex("#7a4e2e"));
    box(p, 754, 864, 580, kFloor, 1.86, 1.98, hex("#7a4e2e"));
    // Two table lamps stand on the two nightstands' tops (y = 580); both add light.
    tableLamp(s, 215, 580, 1.92);
    tableLamp(s, 809, 580, 1.92);
    // wardrobe against the right wall
    const QColor wr = hex("#b07d52");
    // The wardrobe reaches the right wall (x1 = 1024), so its right side is culled. x0 = 880 lies
    // right of the vanishing point, so the side facing the room is drawn.
    box(p, 880, 1024, 170, kFloor, 1.30, 1.80, wr);
    line(p, P(880, 190, 1.55), P(880, 670, 1.55), wr.darker(160), 2);
    p.setPen(Qt::NoPen);
    p.setBrush(hex("#e8c04a"));
    // Knob radii are fixed at 5 pixels, not scaled by depth.
    p.drawEllipse(P(880, 430, 1.52), 5, 5);
    p.drawEllipse(P(880, 430, 1.58), 5, 5);
    ceilingLamp(s, 512, 1.45);
}

void roomCuarto3(Scene &s)
{
    QPainter &p = s.p;
    Shell sh{hex("#d2e6c2"), hex("#bcd7aa"), hex("#bcd7aa"), hex("#d4aa70"), hex("#f3f8ee")};
    drawShell(s, sh);
    floorBoards(p, sh, 96);
    // The only window in this room is on the right side wall.
    sideWindow(s, 1024, 170, 430, 1.25, 1.65, hex("#f5f1e8"));
    // shelf with books above the desk
    box(p, 560, 880, 330, 344, 1.88, 2.0, hex("#8b5a34"));
    const char *bookColours[]
        = {"#d9534f", "#2f6f9f", "#f0c419", "#5fae6a", "#8e44ad", "#e67e22", "#2c3e50"};
    // With widths 18 + (i * 7) % 11, the remainders cover 0..10 once each, since 7 and 11 share no
    // factor. The eleven books take 11 * 18 + 55 = 253 units plus 33 for gaps. Starting at 575
    // they end at 861, inside the 560..880 shelf.
    qreal bx = 575;
    for (int i = 0; i < 11; ++i) {
        const qreal w = 18 + (i * 7) % 11;
        const qreal h = 60 + (i * 13) % 28;
        // Book colours cycle through the seven entries. Heights of 60 + (i * 13) % 28 make each
        // book rise from the shelf top at 330.
        box(p, bx, bx + w, 330 - h, 330, 1.92, 1.99, hex(bookColours[i % 7]));
        bx += w + 3;
    }
    // desk with a computer
    const QColor desk = hex("#f0efe8");
    box(p, 575, 595, 560, kFloor, 1.72, 1.96, hex("#9a9a9a"));
    box(p, 845, 865, 560, kFloor, 1.72, 1.96, hex("#9a9a9a"));
    box(p, 560, 880, 540, 560, 1.70, 1.98, desk);
    box(p, 690, 730, 500, 540, 1.90, 1.95, hex("#3a3a3a"));
    box(p, 620, 800, 400, 505, 1.92, 1.95, hex("#2b2b2b"));
    // The monitor shows a bright screen only in the lit picture.
    fill(p, backQuad(630, 410, 790, 495, 1.92), s.lit ? hex("#4aa3df") : hex("#2b4a66"));
    box(p, 640, 780, 532, 540, 1.76, 1.84, hex("#d8d8d8"));
    // chair
    const QColor chair = hex("#e0603a");
    box(p, 755, 767, 610, kFloor, 1.57, 1.60, hex("#555555"));
    box(p, 700, 820, 590, 612, 1.50, 1.66, chair);
    box(p, 705, 815, 515, 590, 1.47, 1.50, chair);
    // bunk bed along the left wall
    const QColor wood = hex("#9b6a3a");
    // zf is the front and zr the rear of the bunk bed; every bunk part lies between them.
    const qreal bx0 = 20, bx1 = 330, zf = 1.38, zr = 1.97;
    box(p, bx0, bx0 + 22, 240, kFloor, zr - 0.04, zr, wood);
    box(p, bx1 - 22, bx1, 240, kFloor, zr - 0.04, zr, wood);
    // lower bunk
    box(p, bx0, bx1, 610, kFloor, zf, zr, wood);
    box(p, bx0 + 8, bx1 - 8, 580, 610, zf + 0.01, zr - 0.02, hex("#f7f7f2"));
    // The quilts stop 0.25 short of the rear, leaving the mattress showing at the head.
    box(p, bx0 + 4, bx1 - 4, 572, 620, zf, zr - 0.25, hex("#f08a24"));
    // upper bunk
    box(p, bx0, bx1, 340, 380, zf, zr, wood);
    box(p, bx0 + 8, bx1 - 8, 312, 340, zf + 0.01, zr - 0.02, hex("#f7f7f2"));
    box(p, bx0 + 4, bx1 - 4, 305, 350, zf, zr - 0.25, hex("#2a9d8f"));
    box(p, bx0, bx1, 250, 340, zr - 0.03, zr, wood); // upper guard rail at the head
    box(p, bx0, bx1, 290, 312, zf, zf + 0.02, wood); // guard rail at the foot
    // front posts
    box(p, bx0, bx0 + 22, 240, kFloor, zf - 0.03, zf, wood);
    box(p, bx1 - 22, bx1, 240, kFloor, zf - 0.03, zf, wood);
    // ladder on the open side
    const qreal lz0 = 1.5, lz1 = 1.64;
    // The ladder rails are lines running into depth at a fixed x, from z 1.5 to 1.64. The rungs
    // cross between them every 70 units, from y 400 down.
    line(p, P(bx1 + 6, 330, lz0), P(bx1 + 6, kFloor, lz0), wood.darker(130), 7);
    line(p, P(bx1 + 6, 330, lz1), P(bx1 + 6, kFloor, lz1), wood.darker(130), 7);
    for (qreal y = 400; y < kFloor; y += 70)
        line(p, P(bx1 + 6, y, lz0), P(bx1 + 6, y, lz1), wood.darker(110), 5);
    // rug and ball
    fill(p, flatQuad(kFloor, 420, 640, 1.2, 1.5), hex("#6c8ebf"), hex("#4b6a97"));
    p.setPen(QPen(hex("#a33"), 1.5));
    p.setBrush(hex("#e74c3c"));
    // A screen-size radius of 32 pixels, not scaled for depth.
    p.drawEllipse(P(500, 650, 1.28), 32, 32);
    ceilingLamp(s, 540, 1.5);
}

void roomBano(Scene &s)
{
    QPainter &p = s.p;
    Shell sh{hex("#d6edf4"), hex("#c4e2ec"), hex("#c4e2ec"), hex("#e8e8e8"), hex("#f4f9fb")};
    drawShell(s, sh);
    // Checkered floor: 8 tiles across and 6 deep.
    floorTiles(p, sh, 8, 6, hex("#f2f2f2"), hex("#52697a"));
    // Tile joints every 64 units from y 260 down to the floor, on the back wall and both sides.
    wallTiles(p, sh.zb, 260, kFloor, 64, hex("#a9cfdc"), true);
    fill(p, backQuad(0, 252, 1024, 262, sh.zb), hex("#3f8fb0")); // border tiles
    // A small high window with a moon but no beam on the floor.
    backWindow(s, 560, 110, 700, 220, sh.zb, hex("#ffffff"), true, false);
    // mirror and sink on the right
    fill(p, backQuad(790, 240, 970, 460, sh.zb), hex("#dfe9ee"), hex("#8aa3b0"), 3);
    line(p, P(820, 290, sh.zb), P(860, 260, sh.zb), hex("#ffffff"), 4);
    line(p, P(820, 330, sh.zb), P(900, 270, sh.zb), hex("#ffffff"), 4);
    box(p, 855, 905, 540, kFloor, 1.84, 1.90, hex("#ffffff"));
    box(p, 790, 970, 505, 545, 1.72, 1.98, hex("#ffffff"));
    // The basin is an ellipse lying at the counter top (y = 505).
    fill(p, flatEllipse(880, 505, 1.84, 70, 0.07), hex("#bcd6e0"), hex("#8aa3b0"));
    box(p, 872, 888, 470, 505, 1.94, 1.97, hex("#b8c2c8"));
    // towel on the right wall
    fill(p, sideQuad(1024, 300, 520, 1.25, 1.45), hex("#f08a7a"), hex("#b8574a"));
    fill(p, sideQuad(1024, 470, 490, 1.25, 1.45), hex("#ffffff"));
    line(p, P(1024, 296, 1.22), P(1024, 296, 1.48), hex("#9aa6ad"), 6);
    // toilet
    const QColor wh = hex("#fbfbfb");
    // The toilet parts go far to near: cistern, lid of the cistern, base, then the bowl rims as
    // floor-plane ellipses.
    box(p, 560, 690, 400, 530, 1.90, 1.98, wh);
    box(p, 550, 700, 392, 402, 1.89, 1.99, hex("#eeeeee"));
    box(p, 590, 660, 580, kFloor, 1.70, 1.90, wh);
    fill(p, flatEllipse(625, 560, 1.76, 80, 0.12), wh, hex("#9aa6ad"), 2);
    fill(p, flatEllipse(625, 556, 1.76, 62, 0.085), hex("#d6e6ee"), hex("#9aa6ad"), 1.5);
    box(p, 545, 705, 545, 585, 1.64, 1.88, hex("#ffffff"), true);
    fill(p, flatEllipse(625, 545, 1.76, 78, 0.11), hex("#f7f7f7"), hex("#9aa6ad"), 2);
    fill(p, flatEllipse(625, 545, 1.77, 50, 0.07), hex("#cfe3ec"), hex("#9aa6ad"), 1.2);
    // bathtub on the left with shower
    box(p, 90, 104, 60, 200, 1.97, 2.0, hex("#b8c2c8"));
    fill(p, backQuad(60, 190, 140, 210, 1.99), hex("#b8c2c8"), hex("#7f8a90"));
    // The tub box spans most of the left half. The water surface lies at its top face (y = 500),
    // drawn next.
    box(p, 10, 450, 500, kFloor, 1.50, 1.98, wh);
    fill(p, flatQuad(500, 40, 420, 1.55, 1.93), hex("#9fd4ea"), hex("#7fb0c6"), 2);
    box(p, 230, 250, 440, 500, 1.96, 1.99, hex("#b8c2c8"));
    // shower curtain, half open
    line(p, P(10, 110, 1.5), P(450, 110, 1.5), hex("#8a969c"), 5);
    // The curtain hangs at the tub's front edge (z = 1.5), covering its left 140 units.
    QPolygonF cpg = backQuad(10, 112, 150, 560, 1.5);
    fill(p, cpg, hex("#f7d35c"), hex("#c9a636"));
    for (int i = 1; i < 5; ++i)
        line(p, P(10 + i * 28, 120, 1.5), P(10 + i * 28, 552, 1.5), hex("#d9b441"), 2);
    // bath mat
    fill(p, flatQuad(kFloor, 140, 360, 1.22, 1.40), hex("#7dbf7a"), hex("#5a9a57"));
    // A dome needs no drop, so 0 is passed. Its glow is 760 / 1.5 ≈ 507 pixels.
    ceilingLamp(s, 512, 1.5, LampStyle::Dome, 0, 760);
}

void roomCocina(Scene &s)
{
    QPainter &p = s.p;
    Shell sh{hex("#f4e4c2"), hex("#e8d4ad"), hex("#e8d4ad"), hex("#e6d7bd"), hex("#fbf6ea")};
    drawShell(s, sh);
    floorTiles(p, sh, 8, 6, hex("#c4553f"), hex("#f2e6d0"));
    // backsplash tiles
    fill(p, backQuad(0, 400, 870, 548, sh.zb), hex("#fbfbf6"));
    for (qreal y = 400; y <= 548; y += 37)
        line(p, P(0, y, sh.zb), P(870, y, sh.zb), hex("#c8d0d0"), 1);
    for (qreal x = 0; x <= 870; x += 58)
        line(p, P(x, 400, sh.zb), P(x, 548, sh.zb), hex("#c8d0d0"), 1);
    // The window has a moon but no beam, as the counter stands below it.
    backWindow(s, 130, 180, 330, 380, sh.zb, hex("#ffffff"), true, false);
    // upper cupboards
    const QColor cup = hex("#c98a55");
    box(p, 640, 860, 160, 380, 1.80, 1.98, cup);
    line(p, P(750, 170, 1.8), P(750, 370, 1.8), cup.darker(150), 2);
    box(p, 0, 80, 160, 380, 1.80, 1.98, cup);
    // cooker hood
    box(p, 470, 550, 0, 250, 1.93, 2.0, hex("#b9bec2"));
    box(p, 410, 610, 250, 320, 1.78, 1.98, hex("#c8cdd1"));
    // counter with base cupboards
    box(p, 0, 870, 565, kFloor, 1.72, 1.98, cup);
    box(p, 0, 880, 545, 565, 1.70, 1.99, hex("#d9d2c5"));
    // Door seams fall at multiples of 110. Those at 440 and 550 are skipped because the cooker
    // sits between 400 and 620.
    for (qreal x = 110; x < 870; x += 110) {
        if (x > 400 && x < 620)
            continue;
        line(p, P(x, 575, 1.72), P(x, 680, 1.72), cup.darker(150), 1.5);
    }
    // Knobs sit 40 units right of 55, 165, …; 495 and 605 are skipped for the same reason.
    for (qreal x = 55; x < 870; x += 110) {
        if (x > 400 && x < 620)
            continue;
        p.setPen(Qt::NoPen);
        p.setBrush(hex("#6b4b2e"));
        p.drawEllipse(P(x + 40, 600, 1.72), 4, 4);
    }
    // cooker: oven door and burners
    fill(p, backQuad(420, 565, 600, kFloor, 1.72), hex("#e9ecee"), hex("#8c9398"));
    fill(p, backQuad(440, 600, 580, 670, 1.72), hex("#30363a"), hex("#202426"));
    // The oven window is slightly brighter in the lit picture.
    fill(p, backQuad(450, 610, 570, 660, 1.72), s.lit ? hex("#5a4a3a") : hex("#3a3d40"));
    line(p, P(450, 590, 1.72), P(570, 590, 1.72), hex("#8c9398"), 4);
    for (int i = 0; i < 4; ++i) {
        p.setPen(QPen(hex("#333"), 1));
        p.setBrush(hex("#444"));
        p.drawEllipse(P(440 + i * 45, 575, 1.72), 4, 4);
    }
    // Four burners in a 2 x 2 grid: x 465 and 555, z 1.78 and 1.90.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            fill(p, flatEllipse(465 + i * 90, 545, 1.78 + j * 0.12, 30, 0.035), hex("#2c2c2c"),
                 hex("#111111"));
    // pot on the stove
    box(p, 450, 520, 480, 545, 1.76, 1.82, hex("#c0392b"));
    fill(p, flatEllipse(485, 480, 1.79, 35, 0.03), hex("#a93226"), hex("#7b241c"));
    // sink with tap
    fill(p, flatQuad(545, 150, 320, 1.76, 1.92), hex("#9aa4ab"), hex("#6b747a"), 2);
    line(p, P(235, 545, 1.96), P(235, 470, 1.96), hex("#9aa4ab"), 6);
    line(p, P(235, 470, 1.96), P(235, 480, 1.86), hex("#9aa4ab"), 6);
    // fruit bowl
    fill(p, flatEllipse(720, 545, 1.82, 60, 0.04), hex("#e9e4d8"), hex("#a09a8c"));
    // Only the pen is set here; each fruit sets its own brush.
    p.setPen(QPen(hex("#7a2"), 1));
    const char *fruit[] = {"#e74c3c", "#f1c40f", "#e67e22", "#27ae60"};
    for (int i = 0; i < 4; ++i) {
        p.setBrush(hex(fruit[i]));
        p.drawEllipse(P(690 + i * 22, 530 - (i % 2) * 12, 1.82), 16, 16);
    }
    // fridge
    const QColor fr = hex("#e9eef2");
    // The fridge is drawn last among the large items because it stands nearest (front at z 1.55).
    box(p, 880, 1010, 120, kFloor, 1.55, 1.95, fr);
    line(p, P(880, 300, 1.55), P(1010, 300, 1.55), hex("#8c9398"), 2);
    line(p, P(880, 300, 1.55), P(880, 300, 1.95), hex("#8c9398"), 2);
    line(p, P(895, 200, 1.55), P(895, 280, 1.55), hex("#6b747a"), 6);
    line(p, P(895, 330, 1.55), P(895, 450, 1.55), hex("#6b747a"), 6);
    fill(p, backQuad(930, 360, 980, 420, 1.55), hex("#f1c40f")); // a note on the door
    // A short pendant (drop 60) hung nearer the viewer than in the other rooms.
    ceilingLamp(s, 512, 1.25, LampStyle::Pendant, 60);
}

void roomGarage(Scene &s)
{
    QPainter &p = s.p;
    Shell sh{hex("#bdbdb4"), hex("#a9a99f"), hex("#a9a99f"), hex("#909089"), hex("#d2d2cb")};
    drawShell(s, sh);
    // concrete joints and an oil stain
    for (qreal z = 1.33; z < 2; z += 0.33)
        line(p, P(0, kFloor, z), P(1024, kFloor, z), hex("#7c7c76"), 1.5);
    line(p, P(512, kFloor, 1), P(512, kFloor, 2), hex("#7c7c76"), 1.5);
    fill(p, flatEllipse(400, kFloor, 1.25, 90, 0.05), hex("#6d6d68"));
    // sectional garage door
    const QColor door = hex("#dcd7c8");
    // A darker surround, 20 units wider than the door on each side and above it, then the door
    // itself.
    fill(p, backQuad(160, 140, 864, kFloor, sh.zb), hex("#8c8a80"));
    fill(p, backQuad(180, 160, 844, kFloor, sh.zb), door, door.darker(140));
    // Panel joints every 88 units down from the top of the door.
    for (qreal y = 160 + 88; y < kFloor; y += 88)
        line(p, P(180, y, sh.zb), P(844, y, sh.zb), door.darker(135), 2);
    // Each panel row holds recessed rectangles 88 x 48, every 108 units across, starting 20 below
    // the row's top.
    for (qreal y = 160 + 20; y < kFloor; y += 88)
        for (qreal x = 200; x < 844; x += 108)
            fill(p, backQuad(x, y, x + 88, y + 48, sh.zb), door.darker(106));
    // shelves on the left wall
    const QColor metal = hex("#6a7b8c");
    box(p, 10, 24, 220, kFloor, 1.28, 1.31, metal);
    box(p, 10, 24, 220, kFloor, 1.78, 1.81, metal);
    // Shelf boards span between the two uprights, from z 1.28 to 1.81.
    const qreal shelves[] = {250, 400, 550, 665};
    for (qreal y : shelves)
        box(p, 10, 180, y, y + 12, 1.28, 1.81, metal);
    // things on the shelves
    box(p, 30, 150, 180, 250, 1.55, 1.75, hex("#c9a26b"));
    box(p, 30, 140, 330, 400, 1.34, 1.50, hex("#c9a26b"));
    box(p, 40, 100, 340, 400, 1.60, 1.68, hex("#3f7fc4"));
    box(p, 40, 100, 340, 400, 1.70, 1.78, hex("#d9534f"));
    box(p, 30, 160, 480, 550, 1.32, 1.52, hex("#4d8f4f"));
    box(p, 40, 150, 470, 550, 1.58, 1.78, hex("#c9a26b"));
    box(p, 40, 110, 600, 665, 1.40, 1.55, hex("#f0c419"));
    // pegboard with tools on the right wall
    fill(p, sideQuad(1024, 230, 470, 1.25, 1.80), hex("#c8a474"), hex("#8d6e46"));
    line(p, P(1024, 280, 1.35), P(1024, 420, 1.35), hex("#5a5a5a"), 5); // hammer handle
    fill(p, sideQuad(1024, 270, 300, 1.31, 1.39), hex("#c0392b"));      // hammer head
    line(p, P(1024, 300, 1.50), P(1024, 440, 1.50), hex("#7f8c8d"), 6); // wrench
    line(p, P(1024, 290, 1.64), P(1024, 430, 1.64), hex("#8b5a34"), 7); // rake handle
    fill(p, sideQuad(1024, 420, 450, 1.58, 1.70), hex("#7f8c8d"));
    // tyres on the floor
    for (int i = 0; i < 3; ++i) {
        const qreal yb = kFloor - i * 40, yt = yb - 40;
        const QPolygonF lower = flatEllipse(930, yb, 1.4, 80, 0.09);
        const QPolygonF upper = flatEllipse(930, yt, 1.4, 80, 0.09);
        // The side band uses the points on or below each ellipse's bounding-box centre, the nearer
        // half on screen. The upper half is reversed so the polygon goes along the lower edge and
        // back along the upper one.
        QPolygonF side;
        for (const QPointF &pt : lower)
            if (pt.y() >= lower.boundingRect().center().y())
                side << pt;
        QPolygonF top;
        for (const QPointF &pt : upper)
            if (pt.y() >= upper.boundingRect().center().y())
                top << pt;
        std::reverse(top.begin(), top.end());
        fill(p, side + top, hex("#262626"), hex("#111111"));
        fill(p, upper, hex("#333333"), hex("#111111"));
        // The hole is a smaller ellipse, about half the tyre's size, on the top face.
        fill(p, flatEllipse(930, yt, 1.4, 42, 0.045), hex("#151515"));
    }
    // the car, seen from behind
    const QColor body = hex("#c0392b");
    // The car is drawn from the back: wheels, cabin, rear window, glint, roof, body, bumper,
    // lights, plate.
    box(p, 290, 360, 590, kFloor, 1.50, 1.62, hex("#1e1e1e"));
    box(p, 664, 734, 590, kFloor, 1.50, 1.62, hex("#1e1e1e"));
    fill(p, poly({P(320, 470, 1.5), P(704, 470, 1.5), P(660, 350, 1.56), P(364, 350, 1.56)}),
         body.darker(110), body.darker(150));
    fill(p, poly({P(340, 462, 1.5), P(684, 462, 1.5), P(646, 362, 1.555), P(378, 362, 1.555)}),
         hex("#29384a"), hex("#1a242f"));
    line(p, P(400, 450, 1.5), P(440, 375, 1.55), hex("#5b7390"), 4);
    box(p, 364, 660, 345, 352, 1.56, 1.75, body);
    box(p, 262, 762, 470, 620, 1.45, 1.90, body);
    box(p, 256, 768, 600, 640, 1.44, 1.48, hex("#3a3a3a"));
    fill(p, backQuad(275, 490, 355, 540, 1.45), hex("#ff4b3a"), hex("#8e1b12"));
    fill(p, backQuad(669, 490, 749, 540, 1.45), hex("#ff4b3a"), hex("#8e1b12"));
    fill(p, backQuad(452, 548, 572, 588, 1.45), hex("#f7f3e0"), hex("#333333"));
    p.setPen(hex("#222222"));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    f.setPixelSize(14);
    p.setFont(f);
    // The plate text is centred in the screen bounding box of the same quad just filled.
    p.drawText(backQuad(452, 548, 572, 588, 1.45).boundingRect(), Qt::AlignCenter,
               QStringLiteral("1234 LUZ"));
    // A tube lamp; its glow is 800 / 1.4 ≈ 571 pixels.
    ceilingLamp(s, 512, 1.4, LampStyle::Tube, 0, 800);
}

void roomPasillo(Scene &s)
{
    QPainter &p = s.p;
    Shell sh{hex("#efe2c4"), hex("#e6d5b0"), hex("#e6d5b0"), hex("#b07a48"), hex("#f7f1e3")};
    // The back wall is pushed to z = 4.5, so it projects at 1/4.5 scale: the 1024-unit wall is
    // about 228 pixels wide, which makes a long corridor.
    sh.zb = 4.5;
    drawShell(s, sh);
    floorBoards(p, sh, 128);
    backWindow(s, 360, 190, 664, 480, sh.zb, hex("#ffffff"), true, true);
    // runner carpet
    fill(p, flatQuad(kFloor, 360, 664, 1.0, 4.1), hex("#9e2b25"), hex("#6e1d19"));
    fill(p, flatQuad(kFloor, 385, 639, 1.0, 4.0), hex("#b8392f"));
    line(p, P(395, kFloor, 1.0), P(395, kFloor, 4.0), hex("#e8b84a"), 3);
    line(p, P(629, kFloor, 1.0), P(629, kFloor, 4.0), hex("#e8b84a"), 3);
    // doors along both walls
    const QColor wood = hex("#8a5a34");
    // Two doors per side wall at increasing depth; each sideDoor scales its knob by its own depth.
    sideDoor(p, 0, 1.35, 1.62, wood);
    sideDoor(p, 0, 2.55, 2.85, wood);
    sideDoor(p, 1024, 1.85, 2.12, wood);
    sideDoor(p, 1024, 3.2, 3.5, wood);
    // pictures on the walls
    fill(p, sideQuad(0, 250, 420, 1.85, 2.2), hex("#6b4a2b"));
    fill(p, sideQuad(0, 266, 404, 1.88, 2.17), hex("#9fd3ec"));
    fill(p, sideQuad(0, 340, 404, 1.88, 2.17), hex("#4f7f5a"));
    fill(p, sideQuad(1024, 250, 420, 1.25, 1.6), hex("#6b4a2b"));
    fill(p, sideQuad(1024, 266, 404, 1.28, 1.57), hex("#f7d07a"));
    fill(p, sideQuad(1024, 340, 404, 1.28, 1.57), hex("#3f6fa0"));
    // little console with a plant
    box(p, 880, 1024, 560, kFloor, 2.35, 2.9, hex("#7a4e2e"));
    pottedPlant(p, 960, 2.6, 0.8);
    // Three domes along the corridor. Each glow radius is divided by its depth: about 386, 224 and
    // 156 pixels.
    ceilingLamp(s, 512, 1.45, LampStyle::Dome, 0, 560);
    ceilingLamp(s, 512, 2.5, LampStyle::Dome, 0, 560);
    ceilingLamp(s, 512, 3.6, LampStyle::Dome, 0, 560);
}

void roomSala(Scene &s)
{
    QPainter &p = s.p;
    Shell sh{hex("#f2ddb6"), hex("#e4cb9e"), hex("#e4cb9e"), hex("#a8703f"), hex("#fbf4e6")};
    drawShell(s, sh);
    floorBoards(p, sh, 110);
    // The curtains drawn next run down to y 640, well below the window.
    backWindow(s, 200, 170, 500, 450, sh.zb, hex("#ffffff"), true, true);
    curtains(p, 200, 500, 150, 640, sh.zb, hex("#a33a3a"));
    framedPicture(p, 660, 190, 900, 360, sh.zb, 2);
    // The plant stands on the floor at the back wall, under the framed picture.
    pottedPlant(p, 760, 1.95, 1.1);
    // rug and coffee table
    fill(p, flatEllipse(420, kFloor, 1.42, 320, 0.22), hex("#c9a06a"), hex("#8f6c3f"));
    fill(p, flatEllipse(420, kFloor, 1.42, 250, 0.16), hex("#e0bd86"));
    // sofa against the back wall
    const QColor sofa = hex("#2f7f86");
    // The sofa parts go far to near: back, seat, two cushions, arms, two pillows, then the front
    // legs.
    box(p, 120, 680, 430, 590, 1.90, 1.98, sofa);
    box(p, 150, 650, 560, 650, 1.72, 1.92, sofa);
    box(p, 165, 405, 530, 565, 1.72, 1.90, sofa.lighter(112));
    box(p, 395, 635, 530, 565, 1.72, 1.90, sofa.lighter(112));
    box(p, 110, 170, 470, 650, 1.70, 1.98, sofa.darker(108));
    box(p, 630, 690, 470, 650, 1.70, 1.98, sofa.darker(108));
    box(p, 190, 290, 450, 535, 1.84, 1.88, hex("#f2b632"));
    box(p, 520, 620, 450, 535, 1.84, 1.88, hex("#e76f51"));
    box(p, 150, 170, 650, kFloor, 1.73, 1.76, hex("#3a2a1a"));
    box(p, 630, 650, 650, kFloor, 1.73, 1.76, hex("#3a2a1a"));
    // coffee table
    const QColor wood = hex("#6b4226");
    // Legs first, then the top, slightly lighter, then a book lying on it.
    box(p, 300, 318, 595, kFloor, 1.38, 1.41, wood);
    box(p, 522, 540, 595, kFloor, 1.38, 1.41, wood);
    box(p, 290, 550, 580, 598, 1.35, 1.58, wood.lighter(120));
    box(p, 360, 430, 568, 580, 1.44, 1.50, hex("#2f6f9f")); // a book
    // TV on the right wall over a low cabinet
    box(p, 900, 1024, 560, kFloor, 1.25, 1.80, hex("#5a3a22"));
    line(p, P(900, 620, 1.25), P(900, 620, 1.8), hex("#3a2414"), 2);
    fill(p, sideQuad(1024, 260, 490, 1.30, 1.74), hex("#1c1c1c"), hex("#000000"), 2);
    const QPolygonF screen = sideQuad(1024, 272, 478, 1.32, 1.72);
    fill(p, screen, s.lit ? hex("#3b6ea5") : hex("#23272b"));
    // Only in the lit picture does the screen show the green pitch and halfway line.
    if (s.lit) { // a football match on the telly
        fill(p, sideQuad(1024, 380, 478, 1.32, 1.72), hex("#3f9b4f"));
        line(p, P(1024, 380, 1.52), P(1024, 478, 1.52), hex("#ffffff"), 2);
    }
    // A highlight stroke across the screen, drawn in both pictures.
    line(p, P(1024, 290, 1.36), P(1024, 330, 1.48), hex("#8fb3d9"), 3);
    // standing lamp in the left corner
    const qreal lz = 1.85;
    // The standing lamp's offsets are plain pixels, not divided by lz, unlike tableLamp.
    box(p, 50, 110, 676, kFloor, lz - 0.03, lz + 0.03, hex("#333333"));
    line(p, P(80, 676, lz), P(80, 300, lz), hex("#333333"), 5);
    const QPointF a = P(80, 220, lz), b = P(80, 310, lz);
    const QColor sc = s.lit ? hex("#fbe3a0") : hex("#b9ae92");
    fill(p,
         poly({a + QPointF(-26, 0), a + QPointF(26, 0), b + QPointF(44, 0), b + QPointF(-44, 0)}),
         sc, sc.darker(140));
    // A fixed 220-pixel glow centred inside the shade.
    addGlow(s, P(80, 280, lz), 220);
    ceilingLamp(s, 470, 1.45);
}

// ---------------------------------------------------------------------------
// Outdoor scenes
// ---------------------------------------------------------------------------

void tree(QPainter &p, QPointF foot, qreal size)
{
    const QColor trunk = hex("#6b4226");
    // The trunk is a tapered quad 170 * size tall.
    fill(p,
         poly({foot + QPointF(-14 * size, 0), foot + QPointF(14 * size, 0),
               foot + QPointF(9 * size, -170 * size), foot + QPointF(-9 * size, -170 * size)}),
         trunk, trunk.darker(140));
    const QColor greens[3] = {hex("#24592c"), hex("#2f7238"), hex("#3c8a44")};
    // The crown blobs are placed around a point 230 * size above the foot.
    const QPointF top = foot + QPointF(0, -230 * size);
    struct Blob
    {
        qreal dx, dy, r;
        int c;
    };
    // Each blob is dx, dy, radius and a colour index into greens. The lower, darker blobs come
    // first, so the lighter ones overlap them.
    const Blob blobs[] = {{-70, 30, 70, 0}, {70, 30, 70, 0}, {0, 50, 75, 0}, {-45, -35, 72, 1},
                          {50, -30, 70, 1}, {0, -80, 70, 2}, {0, 0, 62, 2}};
    for (const Blob &b : blobs) {
        // Every blob gets the same outline, based on the darkest green.
        p.setPen(QPen(greens[0].darker(130), 1.5));
        p.setBrush(greens[b.c]);
        p.drawEllipse(top + QPointF(b.dx * size, b.dy * size), b.r * size, b.r * size);
    }
}

void bush(QPainter &p, QPointF c, qreal size, const QColor &col)
{
    p.setPen(QPen(col.darker(140), 1.2));
    p.setBrush(col);
    // Two side lobes and a taller middle lobe, all scaled by size.
    p.drawEllipse(c + QPointF(-30 * size, 0), 34 * size, 26 * size);
    p.drawEllipse(c + QPointF(30 * size, 0), 34 * size, 26 * size);
    p.drawEllipse(c + QPointF(0, -16 * size), 38 * size, 30 * size);
}

void flowerBed(QPainter &p, QRectF area, quint32 seed, int count)
{
    Lcg rnd(seed);
    const char *petals[] = {"#e74c3c", "#f1c40f", "#ff8fb1", "#ffffff", "#9b59b6", "#ff9f43"};
    for (int i = 0; i < count; ++i) {
        const QPointF c(rnd.range(area.left(), area.right()), rnd.range(area.top(), area.bottom()));
        // Flowers lower on screen are treated as nearer and drawn larger: k = 0.5 at y 400 and 1.5
        // at y 700. For example, y 560 gives k ≈ 1.03.
        const qreal k = 0.5 + (c.y() - 400) / 300.0;
        const qreal stem = 26 * k;
        // The stem hangs below the flower's centre.
        line(p, c, c + QPointF(0, stem), hex("#2e6b34"), 2);
        p.setPen(Qt::NoPen);
        // Each flower consumes one more random number for its colour, so changing count or the
        // call order changes every later flower.
        p.setBrush(hex(petals[rnd.next() % 6]));
        const qreal r = 6 * k;
        // Five petals at 72° steps around the centre, then the centre disc over them.
        for (int j = 0; j < 5; ++j) {
            const qreal a = 2 * kPi * j / 5;
            p.drawEllipse(c + QPointF(std::cos(a) * r, std::sin(a) * r), r * 0.8, r * 0.8);
        }
        p.setBrush(hex("#f9e79f"));
        p.drawEllipse(c, r * 0.55, r * 0.55);
    }
}

void gardenLamp(Scene &s, QPointF foot, qreal size)
{
    QPainter &p = s.p;
    const QColor post = hex("#2d3436");
    // The post is 10 * size wide and 150 * size tall, standing on foot, with a wider foot plate.
    fill(p, QPolygonF(QRectF(foot.x() - 5 * size, foot.y() - 150 * size, 10 * size, 150 * size)),
         post);
    fill(p, QPolygonF(QRectF(foot.x() - 14 * size, foot.y() - 8 * size, 28 * size, 8 * size)),
         post);
    // The lantern head is 36 x 46 (times size), its bottom 154 * size above the foot.
    const QRectF head(foot.x() - 18 * size, foot.y() - 200 * size, 36 * size, 46 * size);
    fill(p, QPolygonF(head), s.lit ? hex("#ffe9a0") : hex("#5c6670"), post, 3 * size);
    fill(p,
         poly({QPointF(head.left() - 8 * size, head.top()),
               QPointF(head.right() + 8 * size, head.top()),
               QPointF(head.center().x(), head.top() - 18 * size)}),
         post);
    // The glow is centred on the head with radius 230 * size, unscaled by any depth.
    addGlow(s, head.center(), 230 * size);
}

void sceneJardin(Scene &s)
{
    QPainter &p = s.p;
    // Outdoors a lighter night tint and weaker lamp light are used than indoors.
    s.night = QColor(95, 105, 165);
    s.glow = 0.5;
    const qreal horizon = 380;
    // Seed and star count are fixed, so the sky is identical in both pictures.
    paintSky(p, QRectF(0, 0, kWidth, horizon), false, 1234u, 60);
    // Recorded so finishScene can repaint the moon over the night tint in the dark picture.
    s.moons << qMakePair(QPointF(600, 90), qreal(38));
    paintMoon(p, QPointF(600, 90), 38);
    // hills and the neighbours' roofs
    QPainterPath hills;
    hills.moveTo(0, horizon);
    hills.cubicTo(200, 300, 380, 330, 520, 350);
    hills.cubicTo(700, 300, 860, 310, 1024, 340);
    // The hills close 10 pixels below the horizon, so the lawn drawn next overlaps them and no gap
    // shows.
    hills.lineTo(1024, horizon + 10);
    hills.lineTo(0, horizon + 10);
    p.setPen(Qt::NoPen);
    p.setBrush(hex("#1d3b3f"));
    p.drawPath(hills);
    fill(p, poly({QPointF(560, 360), QPointF(610, 320), QPointF(660, 360)}), hex("#3b2b3f"));
    fill(p, QPolygonF(QRectF(570, 358, 80, 40)), hex("#4a3a4e"));
    // The neighbour's window is bright only in the lit picture.
    fill(p, QPolygonF(QRectF(598, 368, 18, 16)), s.lit ? hex("#f8d66d") : hex("#7f7550"));
    // lawn
    bands(p, QRectF(0, horizon, kWidth, kSceneHeight - horizon), hex("#2f6a34"), hex("#58a24c"), 8);
    // picket fence
    const QColor fence = hex("#e3dccb");
    p.fillRect(QRectF(0, horizon - 5, kWidth, 8), fence.darker(115));
    p.fillRect(QRectF(0, horizon + 22, kWidth, 8), fence.darker(115));
    // Pickets every 26 pixels, each 14 wide with a pointed top, reaching 40 below the horizon.
    for (qreal x = 6; x < kWidth; x += 26)
        fill(p,
             poly({QPointF(x, horizon + 40), QPointF(x, horizon - 14), QPointF(x + 7, horizon - 22),
                   QPointF(x + 14, horizon - 14), QPointF(x + 14, horizon + 40)}),
             fence, fence.darker(150), 1);
    // stone path
    fill(p,
         poly({QPointF(480, horizon + 40), QPointF(544, horizon + 40), QPointF(720, kSceneHeight),
               QPointF(304, kSceneHeight)}),
         hex("#cdbb9c"), hex("#9c8b6d"));
    // The path runs from 64 pixels wide at horizon + 40 to 416 at the bottom. The joints follow a
    // t² curve so they spread out toward the viewer. For example, over the 268-pixel depth, i = 0
    // lands at y ≈ 421 with half-width ≈ 33, and i = 6 at y ≈ 651 with half-width ≈ 184.
    for (int i = 0; i < 7; ++i) {
        const qreal t = (i + 0.5) / 7.0;
        const qreal y = horizon + 40 + t * t * (kSceneHeight - horizon - 40);
        const qreal half = 32 + (208 - 32) * (y - horizon - 40) / (kSceneHeight - horizon - 40);
        line(p, QPointF(512 - half, y), QPointF(512 + half, y), hex("#a89676"), 2);
        // Short joints between stones alternate their slant with i % 2.
        line(p, QPointF(512 - half * 0.1 + (i % 2) * half * 0.3, y),
             QPointF(512 + (i % 2) * half * 0.3, y - 20 * t - 6), hex("#a89676"), 1.5);
    }
    // trees and bushes
    tree(p, QPointF(880, 470), 1.0);
    tree(p, QPointF(300, 420), 0.6);
    bush(p, QPointF(700, 425), 0.8, hex("#2f7a3a"));
    bush(p, QPointF(380, 440), 0.9, hex("#35803e"));
    tree(p, QPointF(130, 560), 1.35);
    bush(p, QPointF(960, 620), 1.3, hex("#3b8d45"));
    // flower beds along the path
    flowerBed(p, QRectF(160, 560, 170, 110), 7u, 26);
    flowerBed(p, QRectF(700, 520, 190, 140), 11u, 28);
    flowerBed(p, QRectF(560, 430, 80, 30), 3u, 8);
    // The two near lamps are drawn at size 1.15 and the two far ones at 0.6; all four add light.
    gardenLamp(s, QPointF(360, 640), 1.15);
    gardenLamp(s, QPointF(664, 640), 1.15);
    gardenLamp(s, QPointF(455, 470), 0.6);
    gardenLamp(s, QPointF(569, 470), 0.6);
}

void scenePatio(Scene &s)
{
    QPainter &p = s.p;
    s.night = QColor(95, 105, 165);
    s.glow = 0.6;
    const qreal zb = 2.0;
    const qreal wallTop = 150; // top of the back wall of the house
    // Here the sky fills the whole scene; the walls and floor drawn afterwards cover everything
    // but the strip above the house.
    paintSky(p, QRectF(0, 0, kWidth, kSceneHeight), false, 99u, 50);
    s.moons << qMakePair(QPointF(900, 70), qreal(34));
    paintMoon(p, QPointF(900, 70), 34);
    // low side walls with flower pots on top
    const QColor wall = hex("#efe3cb");
    const qreal lowTop = 430;
    // Low walls stand only from y 430 down. The copings on top start at z 0.98, just in front of
    // the frame.
    fill(p, sideQuad(0, lowTop, kFloor, 1, zb), wall.darker(108));
    fill(p, sideQuad(1024, lowTop, kFloor, 1, zb), wall.darker(108));
    fill(p, sideQuad(0, lowTop - 16, lowTop, 0.98, zb), hex("#c8693f"));
    fill(p, sideQuad(1024, lowTop - 16, lowTop, 0.98, zb), hex("#c8693f"));
    // terracotta tiles
    const QColor t1 = hex("#c8693f"), t2 = hex("#b35a33");
    // The same 8 x 6 checkerboard as floorTiles, with a light, 2 px grout line.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 6; ++j)
            fill(p, flatQuad(kFloor, i * 128, (i + 1) * 128, 1 + j / 6.0, 1 + (j + 1) / 6.0),
                 ((i + j) % 2) ? t1 : t2, hex("#e8d6b8"), 2);
    // the house wall at the back
    fill(p, backQuad(0, wallTop, 1024, kFloor, zb), wall, wall.darker(140));
    // The roof edge runs 20 units past both sides of the frame, so it is cut by the picture's
    // edges.
    box(p, -20, 1044, wallTop - 30, wallTop, 1.92, 2.0, hex("#b5523a")); // roof edge
    for (qreal x = 0; x < 1024; x += 48)
        line(p, P(x, wallTop - 30, 1.92), P(x, wallTop, 1.92), hex("#8e3b28"), 1.2);
    fill(p, backQuad(0, kFloor - 30, 1024, kFloor, zb), wall.darker(125));
    // The door stands on the house wall from y 300 to the floor.
    backDoor(p, 250, 420, 300, zb, hex("#7a4e2e"));
    // house window, lit from inside when the lights are on
    fill(p, backQuad(626, 256, 874, 454, zb), hex("#ffffff"), hex("#9d927c"));
    // The house window glows only in the lit picture; it is not a Glass, so finishScene leaves it
    // dark.
    fill(p, backQuad(640, 270, 860, 440, zb), s.lit ? hex("#f7d77a") : hex("#3a4a6a"));
    line(p, P(750, 270, zb), P(750, 440, zb), hex("#ffffff"), 5);
    line(p, P(640, 355, zb), P(860, 355, zb), hex("#ffffff"), 5);
    for (int i = 0; i < 2; ++i) {
        // Two shutters, each 44 units wide, with slats every 16 units.
        const qreal x0 = i ? 866 : 580;
        fill(p, backQuad(x0, 250, x0 + 44, 460, zb), hex("#2f7f86"), hex("#1f5a5f"));
        for (qreal y = 262; y < 460; y += 16)
            line(p, P(x0 + 2, y, zb), P(x0 + 42, y, zb), hex("#23666c"), 1);
    }
    // wall lanterns either side of the door
    for (qreal x : {200.0, 470.0}) {
        line(p, P(x, 330, zb), P(x, 300, zb), hex("#2d3436"), 3);
        const QPolygonF lan = backQuad(x - 22, 300, x + 22, 370, zb);
        fill(p, lan, s.lit ? hex("#ffe9a0") : hex("#5c6670"), hex("#2d3436"), 3);
        fill(p, backQuad(x - 28, 290, x + 28, 302, zb), hex("#2d3436"));
        // Each wall lantern adds a fixed 260-pixel glow at its body.
        addGlow(s, P(x, 335, zb), 260);
    }
    // string of little lights across the patio
    QPainterPath wire;
    // The wire ends are projected at z 1.15. The quadTo control point is in screen pixels, which
    // makes the wire sag.
    const QPointF wa = P(0, 120, 1.15), wb = P(1024, 120, 1.15);
    wire.moveTo(wa);
    wire.quadTo(QPointF(512, 250), wb);
    p.setPen(QPen(hex("#2d3436"), 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wire);
    // Eleven bulbs at even fractions along the wire, hung 10 pixels below it; each adds a 70-pixel
    // glow.
    for (int i = 1; i < 12; ++i) {
        const QPointF c = wire.pointAtPercent(i / 12.0) + QPointF(0, 10);
        p.setPen(QPen(hex("#6b5b2e"), 1));
        p.setBrush(s.lit ? hex("#fff1a8") : hex("#6c7077"));
        p.drawEllipse(c, 7, 9);
        addGlow(s, c, 70);
    }
    // bench under the window
    const QColor wood = hex("#9b6a3a");
    // Legs, then three back slats on the wall, then the seat in front.
    box(p, 600, 616, 580, kFloor, 1.82, 1.86, wood.darker(120));
    box(p, 834, 850, 580, kFloor, 1.82, 1.86, wood.darker(120));
    for (int i = 0; i < 3; ++i)
        box(p, 590, 860, 480 + i * 30, 500 + i * 30, 1.93, 1.95, wood);
    box(p, 590, 860, 565, 582, 1.74, 1.94, wood);
    // plants
    pottedPlant(p, 520, 1.9, 1.0);
    pottedPlant(p, 120, 1.4, 1.15);
    pottedPlant(p, 920, 1.3, 1.2);
    // a small round table with two chairs
    fill(p, flatEllipse(330, kFloor, 1.35, 50, 0.04), hex("#7d6a55"));
    box(p, 320, 340, 560, kFloor, 1.34, 1.36, hex("#3a3a3a"));
    // The table top is an ellipse lying at y 560, drawn after the post so it covers the post's
    // top.
    fill(p, flatEllipse(330, 560, 1.35, 110, 0.09), hex("#f1ede4"), hex("#8c8475"), 2);
}

// ---------------------------------------------------------------------------
// Lighting and caption
// ---------------------------------------------------------------------------

void finishScene(Scene &s)
{
    QPainter &p = s.p;
    const QRectF sceneRect(0, 0, kWidth, kSceneHeight);
    p.save();
    // Clipped so nothing reaches the caption band.
    p.setClipRect(sceneRect);
    // Lit pictures are left as drawn here; their light comes later from applyLampLight.
    if (!s.lit) {
        // Multiplying by night darkens and blues every scene pixel at once, including windows and
        // moons drawn earlier.
        p.setCompositionMode(QPainter::CompositionMode_Multiply);
        p.fillRect(sceneRect, s.night);
        // Back to normal blending, so the moonlight drawn next lies over the tinted scene instead
        // of being darkened too.
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        for (const Glass &g : s.glass) {
            if (g.beam.isEmpty())
                continue;
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(190, 210, 255, 40));
            // A faint, translucent beam of moonlight on the floor, one per window that has one.
            p.drawPolygon(g.beam);
        }
        for (const Glass &g : s.glass)
            paintGlass(p, g, true, mul(g.barColor, s.night).darker(170));
        for (const auto &m : s.moons) {
            // Outdoor moons get a wide halo, five times the moon's radius, then are repainted over
            // it at full brightness.
            steppedGlow(p, m.first, m.second * 5, hex("#dce6ff"), hex("#9fb4e8"), 6, 26);
            paintMoon(p, m.first, m.second);
        }
    }
    p.restore();
}

// The light of all the lamps together, in a few flat steps of warm colour
// (like the rings of light a lamp throws on a wall).
void applyLampLight(QImage &img, const QVector<Lamp> &lamps, qreal strength)
{
    // The summed light is rounded to one of 9 levels, which gives flat rings instead of a smooth
    // falloff.
    constexpr int levels = 9;
    const QColor outer(255, 190, 80), inner(255, 248, 215);
    // Only scene rows are touched; the caption rows are left alone. The cost grows with pixels
    // times lamps.
    for (int y = 0; y < kSceneHeight; ++y) {
        // The image is Format_RGB32, so each scan line can be read as an array of QRgb.
        QRgb *row = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            qreal sum = 0;
            for (const Lamp &l : lamps) {
                // Distances are measured from pixel centres, hence the 0.5.
                const qreal dx = x + 0.5 - l.pos.x(), dy = y + 0.5 - l.pos.y();
                const qreal d2 = dx * dx + dy * dy, r2 = l.radius * l.radius;
                if (d2 >= r2)
                    continue;
                // Each lamp adds t^1.5, where t runs from 1 at the lamp to 0 at its radius. For
                // example, at half the radius t = 0.5, which adds 0.354.
                const qreal t = 1.0 - std::sqrt(d2 / r2);
                sum += t * std::sqrt(t);
            }
            const QRgb o0 = row[x];
            // a faint warm tint everywhere: the whole place is lit
            row[x] = qRgb((qRed(o0) * 92 + 255 * 8) / 100, (qGreen(o0) * 92 + 228 * 8) / 100,
                          (qBlue(o0) * 92 + 160 * 8) / 100);
            if (sum <= 0)
                continue;
            // The sum is capped at 1 and scaled to 9 levels, with 0.7 added before flooring. For
            // example, 0.354 * 9 + 0.7 = 3.88 floors to 3, so q = 1/3. A sum below 0.3/9 ≈ 0.033
            // floors to 0.
            const qreal q = std::min(1.0, std::floor(std::min(sum, 1.0) * levels + 0.7) / levels);
            if (q <= 0)
                continue;
            // The blend weight grows with the level. For example, strength 0.72 at q = 1/3 gives a
            // = 0.24.
            const qreal a = strength * q;
            // Low levels take the deeper warm colour and high levels the paler one, so the rings
            // lighten toward each lamp.
            const QColor c = mix(outer, inner, q);
            const QRgb o = row[x];
            // The 0.5 makes the int conversion round to the nearest value instead of truncating.
            row[x] = qRgb(int(qRed(o) * (1 - a) + c.red() * a + 0.5),
                          int(qGreen(o) * (1 - a) + c.green() * a + 0.5),
                          int(qBlue(o) * (1 - a) + c.blue() * a + 0.5));
        }
    }
}

void caption(QPainter &p, const QString &name, bool lit)
{
    const QRectF band(0, kSceneHeight, kWidth, kHeight - kSceneHeight);
    // The band's colour and its 4-pixel top stripe depend on lit.
    p.fillRect(band, lit ? hex("#3b2a12") : hex("#111a30"));
    p.fillRect(QRectF(0, kSceneHeight, kWidth, 4), lit ? hex("#f5c04a") : hex("#4c5f96"));
    // The suffix is fromUtf8 because it holds a non-ASCII dash.
    const QString text = name + QString::fromUtf8(lit ? " — luz encendida" : " — luz apagada");
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    f.setPixelSize(40);
    p.setFont(f);
    const QFontMetricsF fm(f);
    const qreal tw = fm.horizontalAdvance(text);
    const qreal iconW = 44, gap = 18;
    // The bulb icon, the gap and the text are centred together as one group across the picture
    // width.
    const qreal x0 = (kWidth - (iconW + gap + tw)) / 2;
    const qreal cy = band.center().y() + 2;
    // little bulb in front of the text
    const QPointF bc(x0 + iconW / 2, cy - 6);
    // Rays around the bulb are drawn only in the lit caption: eight short strokes between radius
    // 20 and 26.
    if (lit) {
        p.setPen(QPen(hex("#ffd966"), 3, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 8; ++i) {
            const qreal a = 2 * kPi * i / 8;
            p.drawLine(bc + QPointF(std::cos(a) * 20, std::sin(a) * 20),
                       bc + QPointF(std::cos(a) * 26, std::sin(a) * 26));
        }
    }
    p.setPen(QPen(lit ? hex("#b8860b") : hex("#3d4660"), 2));
    p.setBrush(lit ? hex("#ffe680") : hex("#6b7590"));
    p.drawEllipse(bc, 14, 14);
    p.setBrush(lit ? hex("#c9c1a8") : hex("#4a5268"));
    // The bulb's base is a small rectangle just under the 14-pixel disc.
    p.drawRect(QRectF(bc.x() - 7, bc.y() + 13, 14, 12));
    p.setPen(lit ? hex("#fff1c4") : hex("#cfd9f2"));
    // The text box starts right after the icon and gap and is made 4 pixels wider than the
    // measured text.
    p.drawText(QRectF(x0 + iconW + gap, band.top() + 4, tw + 4, band.height() - 4),
               Qt::AlignLeft | Qt::AlignVCenter, text);
}

QImage paintRoom(const std::function<void(Scene &)> &draw, const QString &name, bool lit)
{
    // The image is filled black first, so any area the room does not paint stays black.
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Lamps, glass and moons start empty; night and glow take their member defaults unless the
    // room overrides them.
    Scene s{p, lit, {}, {}, {}};
    p.save();
    // Clipping while the room draws keeps stray shapes out of the caption band.
    p.setClipRect(QRectF(0, 0, kWidth, kSceneHeight));
    // Each room function runs once per picture with a fresh Scene, so it must rebuild all its
    // lists each time.
    draw(s);
    p.restore();
    finishScene(s);
    // The painter is ended before applyLampLight writes the pixels directly.
    p.end();
    if (lit)
        applyLampLight(img, s.lamps, s.glow);
    // A second painter draws the caption after the lighting step, so the caption never gets the
    // lamp tint.
    QPainter c(&img);
    c.setRenderHint(QPainter::Antialiasing);
    c.setRenderHint(QPainter::TextAntialiasing);
    caption(c, name, lit);
    c.end();
    return img;
}

// ---------------------------------------------------------------------------
// Logo
// ---------------------------------------------------------------------------

QImage paintLogo()
{
    // The logo is 441 x 172 on a solid background.
    QImage img(441, 172, QImage::Format_RGB32);
    const QColor bg = hex("#004040"), fg = hex("#ffffc0");
    img.fill(bg);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // house outline
    QPainterPath house;
    // The roof is an open path so its ends get round caps. The walls below are a separate,
    // open-topped polyline, drawn thinner.
    house.moveTo(18, 84);
    house.lineTo(86, 22);
    house.lineTo(154, 84);
    p.setPen(QPen(fg, 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(house);
    p.setPen(QPen(fg, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(poly({QPointF(36, 74), QPointF(36, 152), QPointF(136, 152), QPointF(136, 74)}));
    // The chimney is three strokes: up, across and down.
    p.drawLine(QPointF(122, 52), QPointF(122, 34)); // chimney
    p.drawLine(QPointF(122, 34), QPointF(134, 34));
    p.drawLine(QPointF(134, 34), QPointF(134, 62));
    // bulb with rays
    const QPointF bc(86, 98);
    // The glow fades from partly transparent at the bulb's centre to fully transparent at 46
    // pixels.
    QRadialGradient glow(bc, 46);
    glow.setColorAt(0, QColor(255, 230, 120, 130));
    glow.setColorAt(1, QColor(255, 230, 120, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(bc, 46, 46);
    p.setPen(QPen(hex("#ffd94a"), 3, Qt::SolidLine, Qt::RoundCap));
    // Seven rays at π + iπ/6, which is π to 2π. With y growing downward these fan across the upper
    // half around the bulb.
    for (int i = 0; i < 7; ++i) {
        const qreal a = kPi + kPi * i / 6.0;
        p.drawLine(bc + QPointF(std::cos(a) * 27, std::sin(a) * 27),
                   bc + QPointF(std::cos(a) * 36, std::sin(a) * 36));
    }
    QPainterPath bulb;
    bulb.addEllipse(bc, 19, 19);
    QPainterPath neck;
    neck.addRect(QRectF(bc.x() - 9, bc.y() + 12, 18, 14));
    p.setPen(QPen(hex("#b8860b"), 2));
    p.setBrush(hex("#ffe066"));
    // The globe and neck are merged into one path, so they share a single outline with no seam.
    p.drawPath(bulb.united(neck));
    p.setPen(Qt::NoPen);
    p.setBrush(fg);
    // Two bands under the neck form the bulb's screw base.
    p.drawRect(QRectF(bc.x() - 10, bc.y() + 28, 20, 5));
    p.drawRect(QRectF(bc.x() - 8, bc.y() + 35, 16, 5));
    p.setPen(QPen(hex("#c98d00"), 1.6));
    p.setBrush(Qt::NoBrush);
    // The zigzag is the filament, drawn inside the globe.
    p.drawPolyline(poly({QPointF(bc.x() - 6, bc.y() + 10), QPointF(bc.x() - 3, bc.y() - 2),
                         QPointF(bc.x(), bc.y() + 6), QPointF(bc.x() + 3, bc.y() - 2),
                         QPointF(bc.x() + 6, bc.y() + 10)}));
    // the name, in two lines fitted to the free space
    const QRectF textArea(176, 18, 250, 136);
    const QString l1 = QStringLiteral("Control"), l2 = QStringLiteral("de Luces");
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    int px = 60;
    // Tries sizes from 60 pixels down. It stops at the first where both lines fit the 250-pixel
    // width and two line heights fit 118 pixels.
    for (; px > 10; --px) {
        f.setPixelSize(px);
        const QFontMetricsF fm(f);
        if (std::max(fm.horizontalAdvance(l1), fm.horizontalAdvance(l2)) <= textArea.width()
            && fm.height() * 2 <= 118)
            break;
    }
    // Set again because, if no size fits, the loop exits at 10 without having applied it.
    f.setPixelSize(px);
    p.setFont(f);
    p.setPen(fg);
    const QFontMetricsF fm(f);
    const qreal lh = fm.height();
    p.drawText(QRectF(textArea.left(), textArea.top(), textArea.width(), lh),
               Qt::AlignLeft | Qt::AlignVCenter, l1);
    p.drawText(QRectF(textArea.left(), textArea.top() + lh, textArea.width(), lh),
               Qt::AlignLeft | Qt::AlignVCenter, l2);
    // A 3-pixel rule 4 pixels under the second line, with the 13-pixel subtitle below it.
    p.fillRect(QRectF(textArea.left(), textArea.top() + 2 * lh + 4, textArea.width(), 3), fg);
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(13);
    p.setFont(small);
    p.drawText(QRectF(textArea.left(), textArea.top() + 2 * lh + 8, textArea.width(), 20),
               Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("iluminación de la casa"));
    p.end();
    return img;
}

// ---------------------------------------------------------------------------
// The help screens' picture: two emblems side by side, 441 x 172. The help
// screen's picture box shows only its left part, so the first emblem fits
// in the top-left 200 x 168 pixels.
// ---------------------------------------------------------------------------

// A round seal: a gold ring round a house whose window is lit.
void sealEmblem(QPainter &p, QPointF c)
{
    const QColor gold = hex("#d9a520"), deep = hex("#0b4f4f"), cream = hex("#fff6d5");
    // Rings of radius 80, 76 and 62 form an edge, a gold band and the inner field.
    p.setPen(Qt::NoPen);
    p.setBrush(gold.darker(130));
    p.drawEllipse(c, 80, 80);
    p.setBrush(gold);
    p.drawEllipse(c, 76, 76);
    p.setBrush(deep);
    p.drawEllipse(c, 62, 62);
    // beads round the ring
    p.setBrush(cream);
    // 24 beads at radius 69, in the middle of the gold band between 62 and 76.
    for (int i = 0; i < 24; ++i) {
        const qreal a = 2 * kPi * i / 24;
        p.drawEllipse(c + QPointF(std::cos(a) * 69, std::sin(a) * 69), 2.6, 2.6);
    }
    // lamp light behind the house
    steppedGlow(p, c + QPointF(0, 8), 52, hex("#ffe27a"), deep, 6, 90);
    // the house
    const QPointF base = c + QPointF(0, 38);
    fill(p,
         poly({base + QPointF(-34, 0), base + QPointF(-34, -40), base + QPointF(34, -40),
               base + QPointF(34, 0)}),
         cream, hex("#3b2a12"), 2.5);
    fill(p, poly({base + QPointF(-44, -38), base + QPointF(0, -76), base + QPointF(44, -38)}),
         hex("#b8442c"), hex("#3b2a12"), 2.5);
    // a lit window and a door
    fill(p,
         poly({base + QPointF(-24, -30), base + QPointF(-4, -30), base + QPointF(-4, -12),
               base + QPointF(-24, -12)}),
         hex("#ffd94a"), hex("#3b2a12"), 2);
    // The window bars cross at the window's middle.
    line(p, base + QPointF(-14, -30), base + QPointF(-14, -12), hex("#3b2a12"), 1.6);
    line(p, base + QPointF(-24, -21), base + QPointF(-4, -21), hex("#3b2a12"), 1.6);
    fill(p,
         poly({base + QPointF(8, 0), base + QPointF(8, -26), base + QPointF(24, -26),
               base + QPointF(24, 0)}),
         hex("#7a4a24"), hex("#3b2a12"), 2);
}

// A shield split on the diagonal: sun on the lit half, moon on the dark one.
void shieldEmblem(QPainter &p, QPointF c)
{
    QPainterPath shield;
    // A straight top and sides down to 4 pixels below centre, then two curves meeting at a point
    // 80 below the centre.
    shield.moveTo(c + QPointF(-62, -72));
    shield.lineTo(c + QPointF(62, -72));
    shield.lineTo(c + QPointF(62, 4));
    shield.cubicTo(c + QPointF(62, 44), c + QPointF(26, 66), c + QPointF(0, 80));
    shield.cubicTo(c + QPointF(-26, 66), c + QPointF(-62, 44), c + QPointF(-62, 4));
    shield.closeSubpath();

    p.save();
    p.setClipPath(shield);
    // Filled with night first, then the day triangle (top-left to bottom-left) is painted over it.
    p.fillRect(QRectF(c.x() - 70, c.y() - 80, 140, 170), hex("#142a5c"));
    QPainterPath day;
    day.moveTo(c + QPointF(-70, -80));
    day.lineTo(c + QPointF(70, -80));
    day.lineTo(c + QPointF(-70, 90));
    day.closeSubpath();
    p.fillPath(day, hex("#ffe680"));
    // the sun
    const QPointF sun = c + QPointF(-26, -34);
    p.setPen(QPen(hex("#e08a1e"), 3, Qt::SolidLine, Qt::RoundCap));
    // Twelve rays at 30° steps between radius 19 and 26, then the sun disc.
    for (int i = 0; i < 12; ++i) {
        const qreal a = 2 * kPi * i / 12;
        p.drawLine(sun + QPointF(std::cos(a) * 19, std::sin(a) * 19),
                   sun + QPointF(std::cos(a) * 26, std::sin(a) * 26));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(hex("#f5a623"));
    p.drawEllipse(sun, 14, 14);
    // the moon and a few stars
    const QPointF moon = c + QPointF(26, 28);
    p.setBrush(hex("#f6f0c8"));
    p.drawEllipse(moon, 17, 17);
    // A disc of the night colour, offset up and right, cuts the moon into a crescent.
    p.setBrush(hex("#142a5c"));
    p.drawEllipse(moon + QPointF(8, -6), 15, 15);
    p.setBrush(hex("#f6f0c8"));
    for (const QPointF &star : {QPointF(44, -6), QPointF(8, 52), QPointF(50, 44)})
        p.drawEllipse(c + star, 2.2, 2.2);
    // Restoring removes the clip before the outline, so the outline's full width shows on both
    // sides of the edge.
    p.restore();

    // A wide gold stroke, then a thin dark stroke along its middle.
    p.setPen(QPen(hex("#d9a520"), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shield);
    p.setPen(QPen(hex("#7a5a10"), 1.5));
    p.drawPath(shield);
}

QImage paintHelpEmblems()
{
    QImage img(441, 172, QImage::Format_RGB32);
    img.fill(hex("#f4efe0"));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // a thin double border round the whole picture
    p.setPen(QPen(hex("#0b4f4f"), 3));
    p.setBrush(Qt::NoBrush);
    // The outer border is inset half its 3-pixel width, so it lands fully inside the image.
    p.drawRect(QRectF(2.5, 2.5, 436, 167));
    p.setPen(QPen(hex("#d9a520"), 1.5));
    p.drawRect(QRectF(7, 7, 427, 158));
    // The seal's outer ring has radius 80 around (100, 86), so it spans x 20..180 and y 6..166,
    // inside the top-left 200 x 168.
    sealEmblem(p, QPointF(100, 86));
    // a small diamond between the emblems
    fill(p, poly({QPointF(220, 74), QPointF(232, 86), QPointF(220, 98), QPointF(208, 86)}),
         hex("#d9a520"), hex("#7a5a10"), 1.2);
    // The shield spans y 10..162 around its centre at 82.
    shieldEmblem(p, QPointF(330, 82));
    p.end();
    return img;
}

// ---------------------------------------------------------------------------
// Icons, reduced to a 16 colour palette
// ---------------------------------------------------------------------------

const QVector<QRgb> &iconPalette()
{
    // Sixteen entries, built once and shared. Index 0 is the only transparent one.
    static const QVector<QRgb> pal
        = {qRgba(0, 0, 0, 0), // transparent
           qRgb(0x20, 0x20, 0x20), qRgb(0xff, 0xff, 0xff), qRgb(0x00, 0x40, 0x40),
           qRgb(0x00, 0x80, 0x80), qRgb(0xff, 0xff, 0xc0), qRgb(0xff, 0xd0, 0x20),
           qRgb(0xe0, 0x80, 0x20), qRgb(0xc0, 0x30, 0x20), qRgb(0x70, 0x40, 0x20),
           qRgb(0xe8, 0xd0, 0xa0), qRgb(0x80, 0x80, 0x80), qRgb(0xc0, 0xc0, 0xc0),
           qRgb(0x30, 0x60, 0xc0), qRgb(0x40, 0xa0, 0x40), qRgb(0x20, 0x30, 0x60)};
    return pal;
}

QImage quantize(const QImage &src)
{
    const QVector<QRgb> &pal = iconPalette();
    QImage out(src.size(), QImage::Format_Indexed8);
    // The indexed image uses exactly the palette entries; every pixel holds an index into it.
    out.setColorTable(pal);
    // Converted so every scan line can be read as 32-bit QRgb values, whatever the source format.
    const QImage a = src.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y) {
        const QRgb *in = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        uchar *o = out.scanLine(y);
        for (int x = 0; x < a.width(); ++x) {
            const QRgb c = in[x];
            // Pixels with alpha below 110 become fully transparent; all others become fully opaque
            // colours.
            if (qAlpha(c) < 110) {
                o[x] = 0;
                continue;
            }
            // Searching from 1 keeps index 0, the transparent entry, for see-through pixels only.
            int best = 1, bestD = 1 << 30;
            for (int i = 1; i < pal.size(); ++i) {
                const int dr = qRed(c) - qRed(pal[i]), dg = qGreen(c) - qGreen(pal[i]),
                          db = qBlue(c) - qBlue(pal[i]);
                // Weighted squared distance: green counts most, then red, then blue. For example,
                // a pixel equal to a palette colour gives d = 0.
                const int d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
                // The strict comparison keeps the lower index when two entries tie.
                if (d < bestD) {
                    bestD = d;
                    best = i;
                }
            }
            o[x] = uchar(best);
        }
    }
    return out;
}

// The little house shared by the three icons, drawn on a 32 unit grid.
void iconHouse(QPainter &p, const QColor &wall, bool small)
{
    const QColor outline(0x20, 0x20, 0x20);
    // Square caps and miter joins keep the corners sharp with antialiasing off.
    p.setPen(QPen(outline, small ? 1.0 : 1.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(wall);
    // The wall spans x 5..27 and y 14..30; the roof overlaps its top edge by one unit.
    p.drawRect(QRectF(5, 14, 22, 16));
    p.setBrush(QColor(0xc0, 0x30, 0x20));
    p.drawPolygon(poly({QPointF(2, 15), QPointF(16, 3), QPointF(30, 15)}));
}

QImage paintIcon(const QString &kind, int size)
{
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    // Antialiasing is off so edges fall on whole pixels and quantize to clean palette colours.
    p.setRenderHint(QPainter::Antialiasing, false);
    // Every coordinate is written for a 32-unit grid, so a 16-pixel icon halves them all.
    p.scale(size / 32.0, size / 32.0);
    const bool small = size < 32;
    const QColor dark(0x20, 0x20, 0x20), yellow(0xff, 0xd0, 0x20), pale(0xff, 0xff, 0xc0);
    // "lumboard" and "lumstation" are matched; any other kind draws the antenna design.
    if (kind == QLatin1String("lumboard")) {
        iconHouse(p, QColor(0xe8, 0xd0, 0xa0), small);
        p.setPen(Qt::NoPen);
        p.setBrush(yellow);
        // At 16 pixels the two windows are slightly taller and the smaller details are left out.
        if (small) {
            p.drawRect(QRectF(8, 17, 6, 6));
            p.drawRect(QRectF(18, 17, 6, 6));
            p.setBrush(QColor(0x70, 0x40, 0x20));
        } else {
            p.drawRect(QRectF(8, 17, 6, 5));
            p.drawRect(QRectF(18, 17, 6, 5));
            p.setBrush(pale);
            p.drawRect(QRectF(9, 18, 2, 2));
            p.drawRect(QRectF(19, 18, 2, 2));
            p.setBrush(QColor(0x70, 0x40, 0x20));
            p.drawRect(QRectF(14, 24, 4, 6));
            p.setBrush(yellow);
            p.drawRect(QRectF(14, 8, 4, 4)); // attic window
        }
    } else if (kind == QLatin1String("lumstation")) {
        iconHouse(p, QColor(0x00, 0x80, 0x80), small);
        // switch plate with the toggle up
        p.setPen(QPen(dark, small ? 1.0 : 1.5));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(10, 16, 12, 14));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x80, 0x80, 0x80));
        p.drawRect(QRectF(14, 18, 4, 10));
        p.setBrush(yellow);
        p.drawRect(QRectF(14, 18, 4, 5));
    } else {
        iconHouse(p, QColor(0xe8, 0xd0, 0xa0), small);
        p.setPen(Qt::NoPen);
        p.setBrush(yellow);
        p.drawRect(QRectF(8, 18, 6, 6));
        p.setBrush(QColor(0x70, 0x40, 0x20));
        p.drawRect(QRectF(18, 20, 5, 10));
        // antenna with radio waves above the roof
        p.setPen(Qt::NoPen);
        p.setBrush(dark);
        p.drawRect(QRectF(23, 3, 2, 9));
        p.setBrush(QColor(0xc0, 0x30, 0x20));
        p.drawRect(QRectF(22, 1, 4, 3));
        const QColor wave(0x30, 0x60, 0xc0);
        p.setPen(QPen(wave, 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(poly({QPointF(20, 0), QPointF(19, 2), QPointF(19, 4), QPointF(20, 6)}));
        p.drawPolyline(poly({QPointF(28, 0), QPointF(29, 2), QPointF(29, 4), QPointF(28, 6)}));
        // The outer waves are only drawn at 32 pixels; they reach past the 32-unit grid and are
        // cut at the image's edge.
        if (!small) {
            p.drawPolyline(poly({QPointF(17, -1), QPointF(15, 2), QPointF(15, 5), QPointF(17, 8)}));
            p.drawPolyline(poly({QPointF(31, -1), QPointF(33, 2), QPointF(33, 5), QPointF(31, 8)}));
        }
    }
    p.end();
    // Every window icon is returned reduced to the 16-colour palette.
    return quantize(img);
}

// ---------------------------------------------------------------------------
// Theme icons, for menus and docks: the window icons' drawing in full colour
// and smooth at 48 px and up; below that, the 16 colour pixel drawing.
// ---------------------------------------------------------------------------

// A warm glow around a lit window.
void lampGlow(QPainter &p, const QRectF &window, qreal radius)
{
    // The gradient fades from partly transparent yellow at the window's centre to fully
    // transparent at radius.
    QRadialGradient glow(window.center(), radius);
    glow.setColorAt(0.0, QColor(0xff, 0xe0, 0x60, 150));
    glow.setColorAt(1.0, QColor(0xff, 0xe0, 0x60, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(window.center(), radius, radius);
}

// A lit window, with its cross bar when there is room for it.
void litWindow(QPainter &p, const QRectF &r, qreal line, bool crossBar)
{
    const QColor dark(0x20, 0x20, 0x20);
    QLinearGradient light(r.topLeft(), r.bottomRight());
    light.setColorAt(0.0, QColor(0xff, 0xf4, 0xb0));
    light.setColorAt(1.0, QColor(0xff, 0xc8, 0x20));
    p.setPen(QPen(dark, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(light);
    p.drawRect(r);
    // Without the cross bar only the lit frame is drawn.
    if (!crossBar)
        return;
    // The bars are a little thinner than the frame and have flat ends so they stop at its edges.
    p.setPen(QPen(QColor(0x70, 0x40, 0x20), line * 0.8, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
    p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
}

void door(QPainter &p, const QRectF &r, qreal line)
{
    QLinearGradient wood(r.topLeft(), r.topRight());
    wood.setColorAt(0.0, QColor(0x8a, 0x55, 0x2a));
    wood.setColorAt(1.0, QColor(0x5e, 0x36, 0x18));
    p.setPen(QPen(QColor(0x20, 0x20, 0x20), line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(wood);
    p.drawRect(r);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xd0, 0x20));
    // The knob sits 1 unit from the door's right edge, just below its middle.
    p.drawEllipse(QPointF(r.right() - 1.0, r.center().y() + 0.5), 0.45, 0.45);
}

// The house on a 32 unit grid, as in iconHouse, with shading and a shadow.
void smoothHouse(QPainter &p, const QColor &wallTop, const QColor &wallBottom, qreal line)
{
    const QColor dark(0x20, 0x20, 0x20);
    p.setPen(Qt::NoPen);
    // A flattened, soft shadow ellipse under the house, drawn before the walls.
    QRadialGradient shadow(QPointF(16, 30.2), 14);
    shadow.setColorAt(0.0, QColor(0, 0, 0, 70));
    shadow.setColorAt(1.0, QColor(0, 0, 0, 0));
    p.setBrush(shadow);
    p.drawEllipse(QPointF(16, 30.2), 14.5, 1.8);

    QLinearGradient wall(QPointF(0, 14), QPointF(0, 30));
    wall.setColorAt(0.0, wallTop);
    wall.setColorAt(1.0, wallBottom);
    p.setPen(QPen(dark, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(wall);
    // The same wall and roof shapes as iconHouse, so the smooth and pixel icons line up.
    p.drawRect(QRectF(5, 14, 22, 16));

    QLinearGradient roof(QPointF(0, 3), QPointF(0, 15));
    roof.setColorAt(0.0, QColor(0xe0, 0x4a, 0x30));
    roof.setColorAt(1.0, QColor(0xa0, 0x24, 0x18));
    p.setBrush(roof);
    p.drawPolygon(poly({QPointF(2, 15), QPointF(16, 3), QPointF(30, 15)}));
}

QImage paintThemeIcon(const QString &kind, int size)
{
    // At 16 and 32 the pixel-art window icon is reused, already quantized. Every other size is
    // drawn smooth here in full colour.
    if (size == 16 || size == 32) // the window icons' own sizes
        return paintIcon(kind, size);
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(size / 32.0, size / 32.0);
    // Outlines a little heavier, and no window bars, at 22 and 24 px.
    const bool fine = size >= 48;
    const qreal line = fine ? 0.9 : 1.3;
    const QColor dark(0x20, 0x20, 0x20);
    const QColor beigeTop(0xf2, 0xdf, 0xb4), beigeBottom(0xd8, 0xbc, 0x88);
    // Kinds are matched as in paintIcon; any other kind draws the antenna design.
    if (kind == QLatin1String("lumboard")) {
        smoothHouse(p, beigeTop, beigeBottom, line);
        const QRectF left(7.5, 17, 6.5, 5.5), right(18, 17, 6.5, 5.5), attic(14, 8, 4, 4);
        // The glows go first, so the windows drawn next sit on top of them.
        lampGlow(p, left, 6);
        lampGlow(p, right, 6);
        lampGlow(p, attic, 4);
        litWindow(p, left, line * 0.8, fine);
        litWindow(p, right, line * 0.8, fine);
        litWindow(p, attic, line * 0.7, fine);
        door(p, QRectF(13.75, 23.5, 4.5, 6.5), line * 0.8);
    } else if (kind == QLatin1String("lumstation")) {
        smoothHouse(p, QColor(0x1a, 0xa0, 0xa0), QColor(0x00, 0x68, 0x68), line);
        // the switch plate, its toggle up and lit
        const QRectF plate(10, 16, 12, 14);
        QLinearGradient face(plate.topLeft(), plate.bottomRight());
        face.setColorAt(0.0, Qt::white);
        face.setColorAt(1.0, QColor(0xd8, 0xd8, 0xd8));
        p.setPen(QPen(dark, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(face);
        p.drawRoundedRect(plate, 1.2, 1.2);
        const QRectF slot(14, 18, 4, 10), toggle(14, 18, 4, 5);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x70, 0x70, 0x70));
        p.drawRoundedRect(slot, 0.8, 0.8);
        // The glow sits under the toggle and is drawn before it.
        lampGlow(p, toggle, 4.5);
        QLinearGradient lit(toggle.topLeft(), toggle.bottomLeft());
        lit.setColorAt(0.0, QColor(0xff, 0xf0, 0x90));
        lit.setColorAt(1.0, QColor(0xff, 0xc0, 0x10));
        p.setPen(QPen(dark, line * 0.6));
        p.setBrush(lit);
        p.drawRoundedRect(toggle, 0.8, 0.8);
        p.setPen(Qt::NoPen);
        p.setBrush(dark);
        // Two screw heads on the plate, just inside its top and bottom edges.
        p.drawEllipse(QPointF(16, 16.9), 0.45, 0.45);
        p.drawEllipse(QPointF(16, 29.1), 0.45, 0.45);
    } else {
        smoothHouse(p, beigeTop, beigeBottom, line);
        const QRectF window(7.5, 18, 6.5, 6);
        lampGlow(p, window, 6);
        litWindow(p, window, line * 0.8, fine);
        door(p, QRectF(18, 20.5, 5, 9.5), line * 0.8);
        // the antenna on the roof, sending
        p.setPen(QPen(dark, 1.6, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(24, 5.5), QPointF(24, 11.5));
        p.setPen(QPen(dark, line * 0.7));
        p.setBrush(QColor(0xd0, 0x30, 0x20));
        p.drawEllipse(QPointF(24, 4.8), 1.7, 1.7);
        p.setPen(QPen(QColor(0x30, 0x60, 0xc0), 1.3, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Two wave arcs at radius 4 and 6.5. drawArc takes 1/16ths of a degree: -35°..35° draws
        // the right side and 145°..215° the left.
        for (const qreal r : {4.0, 6.5}) {
            const QRectF arc(24 - r, 4.8 - r, 2 * r, 2 * r);
            p.drawArc(arc, -35 * 16, 70 * 16);
            p.drawArc(arc, 145 * 16, 70 * 16);
        }
    }
    p.end();
    return img;
}

// PNG unless the name ends in .jpg; the quality applies to JPEG only.
bool save(const QImage &img, const QString &path, int jpegQuality = 90)
{
    // The suffix test is case-sensitive, so ".JPG" would be written as PNG.
    const bool jpeg = path.endsWith(QStringLiteral(".jpg"));
    // For PNG, Qt takes the number as its quality setting and turns it into a compression level.
    if (!img.save(path, jpeg ? "JPEG" : "PNG", jpeg ? jpegQuality : 9)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    // Each written path goes to standard output; failures go to standard error.
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QGuiApplication is built, because the platform is chosen at construction.
    // This lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Only the pictures folder is required; a third argument is optional.
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: paint_pictures <pictures-folder> [<icons-folder>]\n");
        return 2;
    }
    const QString outDir = args.at(1);
    // Without a second folder, icons go to "icons" inside the pictures folder.
    const QString iconDir = args.size() > 2 ? args.at(2) : outDir + QStringLiteral("/icons");
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(outDir) || !QDir().mkpath(iconDir)) {
        std::fprintf(stderr, "cannot create the output folders\n");
        return 1;
    }

    struct Room
    {
        const char *key;     // file name stem for the lit picture
        const char *darkKey; // and for the dark one
        const char *name;
        std::function<void(Scene &)> draw;
    };
    // Each room is painted twice, lit and dark, into the file stems listed here.
    const Room rooms[] = {
        {"1cluz", "1sluz", "Cuarto 1", roomCuarto1},
        {"2cluz", "2sluz", "Cuarto 2", roomCuarto2},
        {"3cluz", "3sluz", "Cuarto 3", roomCuarto3},
        {"banocluz", "banosluz", "Baño", roomBano},
        {"cocinacluz", "cocinasluz", "Cocina", roomCocina},
        {"garagecluz", "garagesluz", "Garage", roomGarage},
        {"jardincluz", "jardinsluz", "Jardin", sceneJardin},
        {"pasillocluz", "pasillosluz", "Pasillo", roomPasillo},
        {"patioluz", "patiosluz", "Patio", scenePatio},
        {"salacluz", "salasluz", "Sala", roomSala},
    };

    // Each save is ANDed in, so one failure does not stop the rest but makes the exit status 1.
    bool ok = true;
    for (const Room &r : rooms) {
        const QString name = QString::fromUtf8(r.name);
        // Photographs, as JPEG: the station decodes them straight to the size
        // of its picture box, never at full size.
        ok &= save(paintRoom(r.draw, name, true),
                   outDir + QLatin1Char('/') + QLatin1String(r.key) + QStringLiteral(".jpg"));
        ok &= save(paintRoom(r.draw, name, false),
                   outDir + QLatin1Char('/') + QLatin1String(r.darkKey) + QStringLiteral(".jpg"));
    }
    // The logo uses the default JPEG quality of 90; the help emblems use 70.
    ok &= save(paintLogo(), outDir + QStringLiteral("/LOGOS.jpg"));
    ok &= save(paintHelpEmblems(), outDir + QStringLiteral("/help-emblems.jpg"), 70);
    // Six window icons: each kind at 32 and 16 pixels, named <kind>-<size>.png.
    for (const char *kind : {"lumboard", "lumstation", "lumremote"}) {
        for (int size : {32, 16}) {
            ok &= save(paintIcon(QLatin1String(kind), size),
                       iconDir + QStringLiteral("/%1-%2.png").arg(QLatin1String(kind)).arg(size));
        }
    }
    // The theme icons, at <hicolor>/<size>x<size>/apps/<id>.png
    const QString hicolor = iconDir + QStringLiteral("/hicolor");
    // Three kinds times eight sizes give 24 theme icons. Each size folder is created before the
    // file is saved.
    for (const char *kind : {"lumboard", "lumstation", "lumremote"}) {
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            const QString dir = hicolor + QStringLiteral("/%1x%1/apps").arg(size);
            ok &= QDir().mkpath(dir);
            ok &= save(paintThemeIcon(QLatin1String(kind), size),
                       dir + QStringLiteral("/io.github.lum.%1.png").arg(QLatin1String(kind)));
        }
    }
    // 0 only when every folder was created and every file written.
    return ok ? 0 : 1;
}
