/*
 * Turns the SVG drawings built into the library into tinted images, pixmaps, icons and a small
 * widget. symbolImage() does the drawing: it checks the name with hasSymbol(), renders the file
 * and recolours it pixel by pixel. SymbolView calls it at each repaint, while icons pass through
 * SymbolIconEngine to drawnSymbol(), which keeps the finished pictures for the whole process. An
 * unknown name gives an empty result and is logged once.
 */
#include "VornixAppCore/ui/Symbols.h"

#include "VornixAppCore/ui/Theme.h"
#include "VornixCore/events/VUru.h"

#include <QDir>
#include <QHash>
#include <QIconEngine>
#include <QMutex>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

// The symbols' resource lives in this static library; register it before the first look-up.
static void initSymbolResources()
{
    // Q_INIT_RESOURCE has to be used outside any namespace, which is why this function stands at
    // global scope.
    Q_INIT_RESOURCE(ui_symbols);
}

namespace vornix::ui {

namespace {

const QString kFolder = QStringLiteral(":/vornix/symbols/");

void ensureResources()
{
    // A local static is initialised once, even with several threads calling, so later calls cost
    // almost nothing.
    static const bool done = [] {
        initSymbolResources();
        return true;
    }();
    (void)done;
}

// The design's symbol names that have a drawing of ours.
const QHash<QString, QString>& designNames()
{
    // The values are file names without their ending, and several design names may share one
    // drawing. A value with no file behind it would still be returned here and would fail only
    // when it is drawn.
    static const QHash<QString, QString> table = {
        {QStringLiteral("mic.fill"), QStringLiteral("mic")},
        {QStringLiteral("mic"), QStringLiteral("mic")},
        {QStringLiteral("mic.slash.fill"), QStringLiteral("mic-off")},
        {QStringLiteral("mic.slash"), QStringLiteral("mic-off")},
        {QStringLiteral("video.fill"), QStringLiteral("camera")},
        {QStringLiteral("video"), QStringLiteral("camera")},
        {QStringLiteral("video.slash.fill"), QStringLiteral("camera-off")},
        {QStringLiteral("video.slash"), QStringLiteral("camera-off")},
        {QStringLiteral("phone.fill"), QStringLiteral("phone")},
        {QStringLiteral("phone.down.fill"), QStringLiteral("phone-end")},
        {QStringLiteral("xmark"), QStringLiteral("close")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("close-circle")},
        {QStringLiteral("xmark.circle"), QStringLiteral("close-circle-outline")},
        {QStringLiteral("checkmark"), QStringLiteral("check")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("check-circle")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("warning")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("warning-outline")},
        {QStringLiteral("exclamationmark.circle"), QStringLiteral("error-circle")},
        {QStringLiteral("info.circle.fill"), QStringLiteral("info")},
        {QStringLiteral("info.circle"), QStringLiteral("info")},
        {QStringLiteral("person.fill"), QStringLiteral("person")},
        {QStringLiteral("person.crop.circle"), QStringLiteral("person-circle")},
        {QStringLiteral("person.2.fill"), QStringLiteral("people")},
        {QStringLiteral("person.2"), QStringLiteral("people-outline")},
        {QStringLiteral("gearshape"), QStringLiteral("settings")},
        {QStringLiteral("gearshape.fill"), QStringLiteral("settings")},
        {QStringLiteral("gear"), QStringLiteral("settings")},
        {QStringLiteral("pencil"), QStringLiteral("pencil")},
        {QStringLiteral("scribble.variable"), QStringLiteral("scribble")},
        {QStringLiteral("cursorarrow"), QStringLiteral("pointer")},
        {QStringLiteral("cursorarrow.rays"), QStringLiteral("pointer-rays")},
        {QStringLiteral("cursorarrow.square"), QStringLiteral("pointer-square")},
        {QStringLiteral("display"), QStringLiteral("screen")},
        {QStringLiteral("rectangle.inset.filled.and.person.filled"), QStringLiteral("screen-person")},
        {QStringLiteral("bubble.left"), QStringLiteral("bubble")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("copy")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("retry")},
        {QStringLiteral("bell.slash"), QStringLiteral("bell-off")},
        {QStringLiteral("lock.fill"), QStringLiteral("lock")},
        {QStringLiteral("lock.trianglebadge.exclamationmark"), QStringLiteral("lock-warning")},
        {QStringLiteral("lock.shield"), QStringLiteral("shield-outline")},
        {QStringLiteral("lock.shield.fill"), QStringLiteral("shield")},
        {QStringLiteral("shield.checkered"), QStringLiteral("shield-check")},
        {QStringLiteral("envelope.open.fill"), QStringLiteral("envelope-open")},
        {QStringLiteral("envelope.open"), QStringLiteral("envelope-open")},
        {QStringLiteral("chevron.right"), QStringLiteral("chevron-right")},
        {QStringLiteral("chevron.left"), QStringLiteral("chevron-left")},
        {QStringLiteral("chevron.up"), QStringLiteral("chevron-up")},
        {QStringLiteral("chevron.down"), QStringLiteral("chevron-down")},
        {QStringLiteral("plus"), QStringLiteral("plus")},
        {QStringLiteral("ellipsis"), QStringLiteral("more")},
        {QStringLiteral("stop.fill"), QStringLiteral("stop")},
        {QStringLiteral("star.fill"), QStringLiteral("star")},
        {QStringLiteral("eye.fill"), QStringLiteral("eye")},
        {QStringLiteral("eye.slash.fill"), QStringLiteral("eye-off")},
        {QStringLiteral("folder.fill"), QStringLiteral("folder")},
        {QStringLiteral("doc.fill"), QStringLiteral("document")},
        {QStringLiteral("arrow.down.doc.fill"), QStringLiteral("document-download")},
        {QStringLiteral("arrow.down.circle.fill"), QStringLiteral("download-circle")},
        {QStringLiteral("arrow.up.circle.fill"), QStringLiteral("upload-circle")},
        {QStringLiteral("wifi.slash"), QStringLiteral("wifi-off")},
        {QStringLiteral("wifi.exclamationmark"), QStringLiteral("wifi-warning")},
        {QStringLiteral("rectangle.portrait.and.arrow.right"), QStringLiteral("sign-out")},
        {QStringLiteral("square.stack.3d.up.fill"), QStringLiteral("stack")},
        {QStringLiteral("app.fill"), QStringLiteral("app")},
        {QStringLiteral("clock.badge.exclamationmark"), QStringLiteral("clock-warning")},
        {QStringLiteral("laptopcomputer.trianglebadge.exclamationmark"), QStringLiteral("laptop-warning")},
        {QStringLiteral("speaker.wave.2.fill"), QStringLiteral("speaker")},
        {QStringLiteral("speaker.slash.fill"), QStringLiteral("speaker-off")},
        {QStringLiteral("keyboard"), QStringLiteral("keyboard")},
        {QStringLiteral("power"), QStringLiteral("power")},
        {QStringLiteral("link"), QStringLiteral("link")},
        {QStringLiteral("hourglass"), QStringLiteral("hourglass")},
    };
    return table;
}

void logUnknownOnce(const QString& name)
{
    static QMutex lock;
    static QSet<QString> logged;
    // The test and the insertion happen under one lock, so two threads cannot both log the same
    // name. Without the record, a widget with an unknown symbol would log at each repaint.
    QMutexLocker guard(&lock);
    if (logged.contains(name))
        return;
    logged.insert(name);
    VUru::log(QStringLiteral("[UI] No symbol named \"") + name + u'"');
}

} // namespace

QStringList symbolNames()
{
    ensureResources();
    QStringList names;
    // The list is sorted by name, and chopped(4) drops the ending: "mic-off.svg" becomes
    // "mic-off".
    for (const QString& file : QDir(kFolder).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
        names.append(file.chopped(4));
    return names;
}

bool hasSymbol(const QString& name)
{
    ensureResources();
    // Names are plain words, so a name can only reach a file of the symbols' own folder.
    const bool plain = !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) {
        // Dots, slashes and capitals are refused. A dotted design name such as "mic.fill"
        // therefore fails here and must first go through symbolForDesignName(), which gives "mic".
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
    });
    return plain && QFile::exists(kFolder + name + QStringLiteral(".svg"));
}

QString symbolForDesignName(const QString& designName)
{
    // A name missing from the table gives an empty string, which hasSymbol() refuses in turn.
    return designNames().value(designName);
}

QImage symbolImage(const QString& name, int logicalSize, const QColor& tint, qreal devicePixelRatio)
{
    if (logicalSize <= 0 || !hasSymbol(name)) {
        // A size of zero or less gives an empty image without a log line, as the name may be fine.
        if (logicalSize > 0)
            logUnknownOnce(name);
        return {};
    }
    // A ratio of zero or less is treated as 1, so the image always has at least one pixel.
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // Rounded up to whole pixels: size 16 at ratio 1.25 gives 20, and size 15 gives 18.75, so 19.
    const int pixels = int(std::ceil(logicalSize * ratio));
    // This format keeps colour and alpha separate, which the loop below relies on when it reads
    // and writes pixels directly.
    QImage image(pixels, pixels, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The painter lives in a block of its own so that it has finished with the image before
        // scanLine() gives access to the pixels.
        QSvgRenderer renderer(kFolder + name + QStringLiteral(".svg"));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // The drawing is stretched over the whole square, so it must be square itself to keep its
        // proportions.
        renderer.render(&p, QRectF(0, 0, pixels, pixels));
    }
    // Black is the shape and white is cut out of it; what remains takes the tint.
    for (int y = 0; y < pixels; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < pixels; ++x) {
            const QRgb px = line[x];
            // Opaque black gives 1, opaque white 0, and a transparent pixel 0 whatever its colour.
            // Opaque grey 128 gives about 0.498, which with a tint alpha of 102 makes 50.8 and is
            // stored as 51, so smoothed edges stay smooth.
            const double coverage = qAlpha(px) / 255.0 * (1.0 - qGray(px) / 255.0);
            line[x] = qRgba(tint.red(), tint.green(), tint.blue(), int(coverage * tint.alpha() + 0.5));
        }
    }
    // Converted only after the loop, since premultiplied pixels would need the tint scaled by
    // alpha; this is the format QPainter draws most efficiently.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Makes the image count in logical pixels: 20 pixels at ratio 1.25 are drawn 16 wide.
    image.setDevicePixelRatio(ratio);
    return image;
}

QPixmap symbolPixmap(const QString& name, int logicalSize, const QColor& tint, qreal devicePixelRatio)
{
    return QPixmap::fromImage(symbolImage(name, logicalSize, tint, devicePixelRatio));
}

namespace {

// The symbol drawn at its three sizes, enabled and disabled, once for the process for each name and
// tint (main thread; the names and tints in use are few). Every window's icon of that symbol draws
// from it: an icon asked at a size it holds no picture for (a 20-pixel button) is scaled, and Qt's
// pixmap cache keeps the scaled picture under the drawn picture's own key. Drawn anew for each
// window, every call's windows added entries nothing asked for again, until the cache's limit.
const QIcon& drawnSymbol(const QString& name, const QColor& tint)
{
    // Never deleted, so no pixmap is destroyed during static clean-up, when the application object
    // may already be gone.
    static auto* drawn = new QHash<QString, QIcon>; // lives for the process, like the pixmap cache
    // A valid symbol name holds no '#', so name and tint cannot run into each other in the key;
    // rgba() includes the alpha, so tints that differ only in opacity get separate entries. The
    // reference points into the hash, and a later insertion may move it, so a caller should copy
    // the icon at once, as drawn() does.
    QIcon& icon = (*drawn)[name + u'#' + QString::number(tint.rgba(), 16)];
    // Null means the entry was only just created and its pictures are still to be drawn.
    if (icon.isNull()) {
        for (int size : {16, 24, 32}) {
            icon.addPixmap(symbolPixmap(name, size, tint), QIcon::Normal);
            // Giving the disabled picture explicitly stops Qt from deriving a greyed one of its
            // own; the fading matches that of a disabled PanelButton.
            icon.addPixmap(symbolPixmap(name, size, theme::withOpacity(tint, theme::disabledOpacity)), QIcon::Disabled);
        }
    }
    return icon;
}

// A symbol icon drawn when it is first shown: a menu's icons wait for the menu to open (six
// drawings of the vector image each), not for the window that holds the menu. Once drawn it is
// the same icon of three sizes as before.
class SymbolIconEngine final : public QIconEngine {
public:
    // Only stores the name and tint; nothing is drawn until one of the methods below calls
    // drawn().
    SymbolIconEngine(const QString& name, const QColor& tint) : m_name(name), m_tint(tint) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        drawn().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return drawn().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return drawn().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        // Even a question about size draws the pictures, because the answer comes from the
        // finished icon.
        return drawn().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return drawn().availableSizes(mode, state);
    }
    // The copy takes m_icon along, and QIcon shares its data, so cloning an icon already drawn
    // draws nothing again.
    QIconEngine* clone() const override { return new SymbolIconEngine(*this); }
    QString key() const override { return QStringLiteral("VornixSymbol"); }

private:
    const QIcon& drawn()
    {
        // The first use fetches the icon from the process-wide cache, drawing it there if need be.
        // Keeping a copy saves building the key and looking it up at each paint.
        if (m_icon.isNull()) {
            m_icon = drawnSymbol(m_name, m_tint);
        }
        return m_icon;
    }

    QString m_name;
    QColor m_tint;
    QIcon m_icon;
};

} // namespace

QIcon symbolIcon(const QString& name, const QColor& tint)
{
    // An unknown name gives a null icon and its log line now, as a drawn one did.
    if (!hasSymbol(name)) {
        // The check cannot wait for the first paint: an icon built on an engine does not count as
        // null, so a caller testing isNull() would take an unknown name for a real icon.
        logUnknownOnce(name);
        return {};
    }
    // QIcon takes ownership of the engine and deletes it with its last copy.
    return QIcon(new SymbolIconEngine(name, tint));
}

SymbolView::SymbolView(const QString& name, int size, const QColor& tint, QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_size(size)
    , m_tint(tint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(const QString& name)
{
    if (m_name == name)
        return;
    m_name = name;
    // The drawing keeps the size m_size whatever the name, so a repaint is enough and the layout
    // need not be told.
    update();
}

void SymbolView::setTint(const QColor& tint)
{
    // An unchanged tint returns early, which spares rendering the SVG again for the same picture.
    if (m_tint == tint)
        return;
    m_tint = tint;
    update();
}

void SymbolView::paintEvent(QPaintEvent*)
{
    // An empty name means show nothing; leaving here also keeps it out of the log, where
    // symbolImage() would report it as unknown.
    if (m_name.isEmpty())
        return;
    // Rendered at each repaint for the current pixel ratio, so the symbol stays sharp after a move
    // to a screen with another scale.
    const QImage image = symbolImage(m_name, m_size, m_tint, devicePixelRatioF());
    if (image.isNull())
        return;
    QPainter p(this);
    // Centres the symbol when the widget is larger: 16 in a width of 24 starts at 4. The sums are
    // in logical pixels, which the image's own ratio matches.
    const QPointF origin((width() - m_size) / 2.0, (height() - m_size) / 2.0);
    p.drawImage(origin, image);
}

} // namespace vornix::ui
