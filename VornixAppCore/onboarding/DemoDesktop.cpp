/*
 * Paints a miniature desktop with QPainter at fixed layout coordinates: wallpaper, a browser
 * window, a dock, a menu bar and, when open, the application's contact panel. The dock's entries
 * come from a fixed table, reduced to those whose icon is found on this machine, and are handed to
 * the constructor along with the avatar source and name. paint() draws the layers from back to
 * front according to the look it is given. Frame functions and painting functions repeat the same
 * measures, so a change to a row, icon or margin has to be made in both.
 */
#include "VornixAppCore/onboarding/DemoDesktop.h"

#include "VornixAppCore/onboarding/OnboardingStyle.h"
#include "VornixAppCore/signin/LogoMarks.h"

#include <QDateTime>
#include <QFile>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>

namespace vornix::onboarding {

namespace {

QColor grey(double g, double alpha = 1.0)
{
    return QColor::fromRgbF(float(g), float(g), float(g), float(alpha));
}
QColor white(double alpha)
{
    return QColor::fromRgbF(1, 1, 1, float(alpha));
}
QColor black(double alpha)
{
    return QColor::fromRgbF(0, 0, 0, float(alpha));
}

QPainterPath rounded(const QRectF& r, double radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// A soft shadow without a blur filter: a few widening rounded rectangles, faint each.
void paintShadow(QPainter& p, const QRectF& shape, double radius, const QColor& colour, double blur, QPointF offset)
{
    // Each layer carries a sixth of the alpha, and they add up where they overlap. A colour at 0.5
    // gives about 0.083 per layer and roughly 0.41 under the shape, fading outwards as fewer
    // layers reach.
    constexpr int kLayers = 6;
    QColor layer = colour;
    layer.setAlphaF(colour.alphaF() / kLayers);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(layer);
    for (int i = 1; i <= kLayers; ++i) {
        // The outermost layer reaches half of `blur` beyond the shape: a blur of 18 grows by 1.5
        // at first and by 9 at last. The corner radius grows by the same amount, which keeps the
        // corners concentric.
        const double grow = blur * i / kLayers * 0.5;
        p.drawRoundedRect(shape.translated(offset).adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
    }
    p.restore();
}

// The menu bar's symbols, drawn as simple glyphs of the given frames.
void paintStackSymbol(QPainter& p, const QRectF& frame)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const double w = frame.width();
    for (int i = 0; i < 3; ++i) {
        const QRectF layer(frame.left() + i * 1.5, frame.center().y() - 6 + i * 3.5, w - i * 3, 4);
        p.setOpacity(p.opacity() * (i == 2 ? 1.0 : 0.75));
        p.drawRoundedRect(layer, 1.2, 1.2);
    }
    p.restore();
}

void paintWifiSymbol(QPainter& p, const QRectF& frame)
{
    p.save();
    p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QPointF base(frame.center().x(), frame.center().y() + 5);
    for (int i = 1; i <= 3; ++i) {
        const double r = 3.2 * i;
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
        // Starting at 45 and spanning 90 gives the quarter centred on straight up; the three arcs
        // share the dot below as their centre.
        p.drawArc(QRectF(base.x() - r, base.y() - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(base, 1.3, 1.3);
    p.restore();
}

void paintBatterySymbol(QPainter& p, const QRectF& frame)
{
    p.save();
    // The half-unit offsets put the one-unit outline on whole pixels at scale 1. The width leaves
    // 3.5 for the contact at the right: in a frame of 24 the body ends at 21 and the contact at
    // 23.5.
    const QRectF body(frame.left() + 0.5, frame.center().y() - 5.5, frame.width() - 3.5, 11);
    p.setPen(QPen(white(0.55), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(body, 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(white(0.55));
    p.drawRoundedRect(QRectF(body.right() + 1, body.center().y() - 2, 1.5, 4), 0.7, 0.7);
    p.setBrush(Qt::white);
    const QRectF inside = body.adjusted(2, 2, -2, -2);
    // Shows a fixed charge of three quarters, measured inside the outline's margin.
    p.drawRoundedRect(QRectF(inside.topLeft(), QSizeF(inside.width() * 0.75, inside.height())), 1.5, 1.5);
    p.restore();
}

// The platform's standard blue, teal, orange and purple.
const QColor kRowColours[] = {QColor(0, 122, 255), QColor(48, 176, 199), QColor(255, 149, 0), QColor(175, 82, 222)};
const QColor kOnlineGreen(52, 199, 89);

// Top margin, the 30 unit avatar and bottom margin, 54 together; paintPanel starts its first
// section there.
constexpr double kHeaderHeight = 12 + 30 + 12;
constexpr double kRowHeight = 6 + 30 + 6;

// A function and not a constant, because the title's height depends on the font in use. The fixed
// parts are 10 above the text and 2 below.
double sectionHeight()
{
    return 10 + QFontMetricsF(OnboardingStyle::font(11, QFont::DemiBold)).height() + 2;
}

} // namespace

const std::vector<DockEntry>& dockTable()
{
    // Familiar applications of a Linux desktop; the first two show as running.
    static const std::vector<DockEntry> table{
        {QStringLiteral("org.gnome.Nautilus"), true},  {QStringLiteral("firefox-esr"), true},
        {QStringLiteral("thunderbird"), false},        {QStringLiteral("org.gnome.Calendar"), false},
        {QStringLiteral("rhythmbox"), false},          {QStringLiteral("org.gnome.TextEditor"), false},
        {QStringLiteral("org.gnome.Software"), false}, {QStringLiteral("org.gnome.Settings"), false},
        {QStringLiteral("org.gnome.Terminal"), false},
    };
    return table;
}

// Keeps the table's order and leaves out an entry for which iconFor has no icon, so the result may
// be shorter than the table or empty; dockFrame copes with both. Passing the lookup in keeps this
// function independent of what is installed.
std::vector<DockApp> dockApps(const std::vector<DockEntry>& table,
                              const std::function<std::optional<QIcon>(const QString&)>& iconFor)
{
    std::vector<DockApp> apps;
    for (const DockEntry& entry : table) {
        if (auto icon = iconFor(entry.desktopId))
            apps.push_back({entry.desktopId, std::move(*icon), entry.running});
    }
    return apps;
}

namespace {
// The icon of an installed application: its desktop entry's Icon, from the icon theme or a file.
std::optional<QIcon> installedIcon(const QString& desktopId)
{
    // locate() returns an empty string when no applications directory has the entry, which here
    // means that the application is not installed.
    const QString entry =
        QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopId + QStringLiteral(".desktop"));
    if (entry.isEmpty())
        return std::nullopt;
    // A desktop entry has the layout of an INI file, so QSettings can read it; the group and the
    // key are joined by a slash.
    QSettings desktop(entry, QSettings::IniFormat);
    const QString name = desktop.value(QStringLiteral("Desktop Entry/Icon")).toString();
    if (name.isEmpty())
        return std::nullopt;
    // The Icon value may be an absolute path or a theme name. A missing file and a name the theme
    // does not know both end as a null icon, and the caller then drops the entry.
    QIcon icon = name.startsWith(u'/') ? (QFile::exists(name) ? QIcon(name) : QIcon()) : QIcon::fromTheme(name);
    if (icon.isNull())
        return std::nullopt;
    return icon;
}
} // namespace

const std::vector<DockApp>& installedDockApps()
{
    // Looked up once per process, as it searches directories and reads files. An application
    // installed later does not appear until the next start.
    static const std::vector<DockApp> apps = dockApps(dockTable(), installedIcon);
    return apps;
}

const std::optional<DockApp>& dockTrash()
{
    // The outcome is kept either way: if the theme has no such icon at the first call, the dock
    // goes without it for the rest of the process.
    static const std::optional<DockApp> trash = []() -> std::optional<DockApp> {
        QIcon icon = QIcon::fromTheme(QStringLiteral("user-trash"));
        if (icon.isNull())
            return std::nullopt;
        return DockApp{QStringLiteral("trash"), icon, false};
    }();
    return trash;
}

// The outline is laid out on a grid of 22 by 30 and stretched to `frame`. The tip is at (2, 2),
// not in the corner: in a frame of 44 by 60 it lies 4 units right of and 4 below the top left,
// which matters when the pointer has to touch a given spot.
QPainterPath pointerShape(const QRectF& frame)
{
    static constexpr QPointF kGrid[] = {{2, 2}, {2, 24}, {8, 18}, {12, 27}, {16, 25}, {12, 16.5}, {20.5, 16.5}};
    const auto map = [&](QPointF g) {
        return QPointF(frame.left() + g.x() * frame.width() / 22, frame.top() + g.y() * frame.height() / 30);
    };
    QPainterPath path(map(kGrid[0]));
    for (size_t i = 1; i < std::size(kGrid); ++i)
        path.lineTo(map(kGrid[i]));
    path.closeSubpath();
    return path;
}

// Also the last stop of the gradient in paint(), so a surface that continues the wallpaper
// downwards can match it without a seam.
QColor DemoDesktop::wallpaperBottom()
{
    return {28, 76, 146};
}

// `avatar` must hold a callable: paintPanel calls it with the wanted pixel size at every paint of
// the panel, and an empty std::function would throw there.
DemoDesktop::DemoDesktop(std::function<QPixmap(int)> avatar, QString appName, std::vector<DockApp> dock,
                         std::optional<DockApp> trash)
    : m_avatar(std::move(avatar))
    , m_appName(std::move(appName))
    , m_dock(std::move(dock))
    , m_trash(std::move(trash))
{
}

// Must agree with the steps of paintPanel: the header, two section titles, four rows, a gap of 2
// before each of those six, and 14 at the bottom. Apart from the two titles that is 54 + 168 + 12
// + 14 = 248.
double DemoDesktop::panelHeight()
{
    return kHeaderHeight + 2 * sectionHeight() + 4 * kRowHeight + 6 * 2 + 14;
}

QRectF DemoDesktop::panelFrame(double open)
{
    // Closed, the panel is 97 % of its size about the middle of its top edge and 8 points higher.
    const double scale = 0.97 + 0.03 * open;
    // At 0 the frame is 291 wide with its left edge at 599.5 and its top at 24; at 1 it is 300
    // wide, from 595, with its top at 32. The middle stays at x 745 throughout. paint() clamps
    // `open` before it asks.
    const double top = 24 + 8 * open;
    const QSizeF size(300 * scale, panelHeight() * scale);
    return {QPointF(745 - size.width() / 2, top), size};
}

// The dock is centred and its bottom stays at 630, so it grows upwards and to both sides. Nine
// applications and the trash give 12 + 10 * 52 + 9 * 4 + 15 = 583. The positions in paintDock
// follow the same sums.
QRectF DemoDesktop::dockFrame() const
{
    double width = 6 + 6;
    const size_t icons = m_dock.size() + (m_trash ? 1 : 0);
    // The count is unsigned, so the gaps are taken as 0 for an empty dock; subtracting 1 would
    // wrap round to a huge number.
    width += double(icons) * 52 + double(icons > 0 ? icons - 1 : 0) * 4;
    if (m_trash)
        width += 4 + 5 + 1 + 5; // the separator with its margins and its spacing
    const double height = icons > 0 ? 3 + 57 + 2 : 3 + 2;
    return {kWidth / 2 - width / 2, 630 - height, width, height};
}

// Later layers cover earlier ones, so the order is the stacking order: the panel has to come last
// to hang over the window. The painter's state is saved and restored, and the caller's own
// transform, clip and opacity stay in force.
void DemoDesktop::paint(QPainter& p, const DemoDesktopLook& look) const
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QLinearGradient wallpaper(0, 0, 0, kHeight);
    wallpaper.setColorAt(0, QColor(124, 159, 196));
    wallpaper.setColorAt(0.26, QColor(164, 189, 214));
    wallpaper.setColorAt(0.46, QColor(109, 152, 203));
    wallpaper.setColorAt(0.68, QColor(55, 113, 184));
    wallpaper.setColorAt(1, wallpaperBottom());
    p.fillRect(QRectF(0, 0, kWidth, kHeight), wallpaper);
    paintBrowser(p, look.dark);
    paintDock(p, look.dark);
    paintMenuBar(p, look.dark, look.flamePressed);
    // Values outside 0..1, such as an animation that overshoots, would otherwise make the panel
    // larger than its full size.
    const double open = std::clamp(look.panelOpen, 0.0, 1.0);
    if (open > 0.0) {
        p.save();
        // Multiplied, not set, so a desktop that is itself being faded in takes the panel along.
        p.setOpacity(p.opacity() * open);
        paintPanel(p, panelFrame(open), look.dark);
        p.restore();
    }
    p.restore();
}

void DemoDesktop::paintBrowser(QPainter& p, bool dark) const
{
    const QRectF frame = browserFrame();
    const QColor titleBar = dark ? grey(0.22) : grey(0.925);
    const QColor window = dark ? grey(0.14) : Qt::white;
    const QColor bars = dark ? grey(0.24) : grey(0.93);
    // Painted before the clip is set, since the clip would cut away everything outside the window.
    paintShadow(p, frame, 11, black(0.5), 25, {0, 22});
    p.save();
    const QPainterPath shape = rounded(frame, 11);
    // The clip rounds the title bar's upper corners, as the bar is filled as a plain rectangle.
    // Intersecting keeps a clip the caller has set.
    p.setClipPath(shape, Qt::IntersectClip);
    p.fillPath(shape, window);
    p.fillRect(QRectF(frame.left(), frame.top(), frame.width(), 30), titleBar);
    p.setPen(Qt::NoPen);
    const QColor lights[] = {QColor::fromRgbF(1, 0.37f, 0.34f), QColor::fromRgbF(1, 0.74f, 0.18f),
                             QColor::fromRgbF(0.16f, 0.78f, 0.25f)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(lights[i]);
        // The buttons are 11 wide with 7 between them, so they start 12, 30 and 48 from the left
        // edge.
        p.drawEllipse(QRectF(frame.left() + 12 + i * (11 + 7), frame.top() + 9.5, 11, 11));
    }
    p.setBrush(bars);
    p.drawRoundedRect(QRectF(frame.center().x() - 168, frame.top() + 30 + 10, 336, 22), 6, 6);
    QLinearGradient picture(frame.left() + 28, frame.top() + 78, frame.right() - 28, frame.top() + 198);
    picture.setColorAt(0, QColor::fromRgbF(1, 0.89f, 0.9f));
    picture.setColorAt(1, QColor::fromRgbF(1, 0.8f, 0.83f));
    p.setBrush(picture);
    p.drawRoundedRect(QRectF(frame.left() + 28, frame.top() + 78, 504, 120), 8, 8);
    p.setBrush(bars);
    // Lines of pretend text as shares of the picture's width of 504: the first is 352.8 wide. Each
    // takes 12 of gap and 12 of bar, then 12 more, which puts them 24 apart from edge to gap.
    const double fractions[] = {0.7, 0.55, 0.62};
    double y = frame.top() + 198;
    for (double f : fractions) {
        y += 12;
        p.drawRoundedRect(QRectF(frame.left() + 28, y, f * 504, 12), 4, 4);
        y += 12;
    }
    p.restore();
}

void DemoDesktop::paintDock(QPainter& p, bool dark) const
{
    const QRectF frame = dockFrame();
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(white(dark ? 0.16 : 0.28));
    p.drawRoundedRect(frame, 18, 18);
    p.setPen(QPen(white(0.30), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame, 18, 18);
    double x = frame.left() + 6;
    const double top = frame.top() + 3;
    // Draws one icon at x and moves x to the next place, 56 further on. It leaves its pen and
    // brush behind for a running application, so the code after it sets its own.
    const auto icon = [&](const DockApp& app) {
        // Asks for twice the drawn size so that the icon stays sharp when the desktop is shown
        // enlarged or on a dense screen. The empty source rectangle means the whole pixmap.
        p.drawPixmap(QRectF(x, top, 52, 52), app.icon.pixmap(104, 104), QRectF());
        if (app.running) {
            p.setPen(Qt::NoPen);
            p.setBrush(white(0.9));
            p.drawEllipse(QRectF(x + 24, top + 53, 4, 4));
        }
        x += 52 + 4;
    };
    for (const DockApp& app : m_dock)
        icon(app);
    if (m_trash) {
        // x already includes the gap of 4 after the last application. With 5, the line of 1, then
        // 5 and 4, the trash icon begins 19 after that application's edge, which is what dockFrame
        // allows for.
        x += 5;
        p.setPen(Qt::NoPen);
        p.setBrush(white(0.35));
        p.drawRect(QRectF(x, top + 4, 1, 42));
        x += 1 + 5 + 4;
        icon(*m_trash);
    }
    p.restore();
}

void DemoDesktop::paintMenuBar(QPainter& p, bool dark, bool flamePressed) const
{
    p.save();
    p.fillRect(QRectF(0, 0, kWidth, 26), dark ? black(0.35) : white(0.28));
    p.setPen(Qt::white);
    const QFont menu = OnboardingStyle::font(13, QFont::Medium);
    QFont bold = menu;
    bold.setBold(true);
    // The platform mark at the far left, then the front application's menus.
    double x = 14;
    p.setFont(OnboardingStyle::font(14, QFont::Normal));
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(x, 6, 14, 14));
    x += 14 + 16;
    p.setPen(Qt::white);
    // Writes one menu title and moves x past it by its measured width and 16, so the titles keep
    // even gaps whatever font is found. The rectangle is one unit wider than the text to allow for
    // rounding.
    const auto word = [&](const QString& text, const QFont& font) {
        p.setFont(font);
        const double w = QFontMetricsF(font).horizontalAdvance(text);
        p.drawText(QRectF(x, 0, w + 1, 26), Qt::AlignLeft | Qt::AlignVCenter, text);
        x += w + 16;
    };
    word(QStringLiteral("Safari"), bold);
    for (const char* title : {"File", "Edit", "View", "History", "Window", "Help"})
        word(QString::fromLatin1(title), menu);

    // Right to left from x 946: the clock, the battery, wifi, the stack symbol and the flame slot.
    p.setFont(menu);
    // Uses the same width that menuBarClock measures against. The time is read at each paint, so
    // the clock moves on when the desktop is repainted.
    p.drawText(QRectF(946 - clockRoom, 0, clockRoom, 26), Qt::AlignRight | Qt::AlignVCenter,
               menuBarClock(QDateTime::currentDateTime()));
    // The symbols have fixed places with 16 between them: the stack ends at 788, wifi runs from
    // 804 to 820, and the battery starts at 836.
    paintBatterySymbol(p, QRectF(836, 0, 24, 26));
    paintWifiSymbol(p, QRectF(804, 0, 16, 26));
    paintStackSymbol(p, QRectF(773, 0, 15, 26));
    const QRectF slot = flameSlot();
    if (flamePressed) {
        p.setPen(Qt::NoPen);
        p.setBrush(white(0.45));
        p.drawRoundedRect(slot, 5, 5);
    }
    // The logo's two flame shapes in the menu bar's foreground colour.
    signin::paintFlame(p, QRectF(slot.center().x() - 9.5, slot.center().y() - 9.5, 19, 19), {Qt::white, Qt::white});
    p.restore();
}

// The time follows the default locale, so its length varies, for instance with an AM or PM mark.
// The short day name goes in front if both fit into clockRoom, else the time stands alone. The
// font has to be the one paintMenuBar uses, or the measurement says nothing about the drawn text.
QString DemoDesktop::menuBarClock(const QDateTime& now)
{
    const QLocale locale;
    const QString time = locale.toString(now.time(), QLocale::ShortFormat);
    const QString withDay = locale.toString(now, QStringLiteral("ddd ")) + time;
    const QFontMetricsF metrics(OnboardingStyle::font(13, QFont::Medium));
    return metrics.horizontalAdvance(withDay) <= clockRoom ? withDay : time;
}

void DemoDesktop::paintPanel(QPainter& p, const QRectF& frame, bool dark) const
{
    const QColor label = dark ? QColor(Qt::white) : QColor(29, 29, 31);
    const QColor panel = dark ? grey(0.17) : QColor(Qt::white);
    paintShadow(p, frame, 10, QColor(16, 24, 40, 56), 18, {0, 12});
    const QPainterPath shape = rounded(frame, 10);
    p.fillPath(shape, panel);
    p.save();
    // Laid out at full size; a closing panel is the same picture, scaled about its top centre.
    const double scale = frame.width() / 300;
    // Moving first and scaling second keeps the corner where `frame` has it; the other way round
    // the offset would be scaled as well. From here on coordinates run from 0 to 300 across the
    // panel.
    p.translate(frame.topLeft());
    p.scale(scale, scale);

    // Header: the user's avatar, the plus sign, and the application's name centred across.
    const QRectF avatar(16, 12, 30, 30);
    // The avatar is requested at 60 pixels for a place of 30 units, to stay sharp at double
    // density.
    p.drawPixmap(avatar, m_avatar(60), QRectF());
    p.setPen(QPen(label, 2, Qt::SolidLine, Qt::RoundCap));
    const QPointF plus(300 - 16 - 7, 27);
    p.drawLine(plus - QPointF(6, 0), plus + QPointF(6, 0));
    p.drawLine(plus - QPointF(0, 6), plus + QPointF(0, 6));
    p.setPen(label);
    p.setFont(OnboardingStyle::font(15, QFont::Bold));
    p.drawText(QRectF(0, 12, 300, 30), Qt::AlignCenter, m_appName);

    // The running top edge of the next item. Sections and rows each add 2 and their own height,
    // and the sum must match panelHeight(), or the last row would leave the panel or float above
    // its bottom.
    double y = kHeaderHeight;
    const QFont sectionFont = OnboardingStyle::font(11, QFont::DemiBold);
    const QFont callFont = OnboardingStyle::font(12, QFont::DemiBold);
    const auto section = [&](const QString& title) {
        y += 2;
        QColor faded = label;
        faded.setAlphaF(0.6f);
        p.setPen(faded);
        p.setFont(sectionFont);
        p.drawText(QRectF(18, y + 10, 300 - 36, sectionHeight() - 12), Qt::AlignLeft | Qt::AlignVCenter, title);
        y += sectionHeight();
    };
    // `index` picks the colour and must be 0 to 3, the entries of kRowColours. An offline row is
    // dimmed as a whole and has no call button; save and restore keep the dimming from reaching
    // the next row.
    const auto row = [&](int index, double nameWidth, bool online) {
        y += 2;
        p.save();
        p.setOpacity(p.opacity() * (online ? 1.0 : 0.65));
        const QColor colour = kRowColours[index];
        const QRectF disc(18, y + 6, 30, 30);
        QColor faint = colour;
        faint.setAlphaF(0.55f);
        QLinearGradient fill(disc.topLeft(), disc.bottomRight());
        fill.setColorAt(0, faint);
        fill.setColorAt(1, colour);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(disc);
        // The status dot sticks out of the avatar disc by 1 at the right and bottom: the disc
        // spans 18 to 48 across, the dot 39 to 49.
        const QRectF dot(disc.right() - 10 + 1, disc.bottom() - 10 + 1, 10, 10);
        p.setBrush(online ? kOnlineGreen : grey(0.63));
        p.drawEllipse(dot);
        // A ring in the panel's own colour separates the dot from the disc, as if it were cut out
        // of it.
        p.setPen(QPen(panel, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(dot);
        p.setPen(Qt::NoPen);
        p.setBrush(dark ? white(0.18) : black(0.08));
        p.drawRoundedRect(QRectF(disc.right() + 10, disc.center().y() - 5, nameWidth, 10), 4, 4);
        if (online) {
            const QString call = QStringLiteral("Call");
            const QFontMetricsF metrics(callFont);
            // Sized from the text, with 12 on each side and 4 above and below. Its right edge
            // stays at 282 and it grows to the left; a corner radius of half the height makes the
            // ends round.
            const QSizeF pill(metrics.horizontalAdvance(call) + 24, metrics.height() + 8);
            const QRectF at(300 - 18 - pill.width(), disc.center().y() - pill.height() / 2, pill.width(),
                            pill.height());
            p.setBrush(kOnlineGreen);
            p.drawRoundedRect(at, pill.height() / 2, pill.height() / 2);
            p.setPen(Qt::white);
            p.setFont(callFont);
            p.drawText(at, Qt::AlignCenter, call);
        }
        p.restore();
        y += kRowHeight;
    };
    // Two titles and four rows are what panelHeight() counts, so adding or removing one here means
    // changing its sums too.
    section(QStringLiteral("Online"));
    row(0, 70, true);
    row(1, 52, true);
    section(QStringLiteral("Offline"));
    row(2, 84, false);
    row(3, 60, false);
    p.restore();
    // Drawn after the restore, in the caller's coordinates like `shape` itself, so the thin line
    // is not scaled with the contents and lies over the panel's edge.
    p.setPen(QPen(black(0.16), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

} // namespace vornix::onboarding
