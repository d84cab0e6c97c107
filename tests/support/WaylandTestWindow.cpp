/*
 * Follows a solid-colour test window from outside its process: its place is measured by searching
 * pictures of the monitor for its exact colour, and its input is read back from a text file of
 * events. waitShown() ties the two together, waiting for the "mapped" event before it looks at
 * pictures and drags the window into place; frame() is empty until then. The event readers parse
 * the whole file again on each call and keep no state, so the waits simply poll them.
 */
#include "support/WaylandDesktop.h"

#include "support/TestUtil.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>

namespace vornix::test {

WaylandTestWindow::WaylandTestWindow(WaylandDesktop& desktop, const QRect& rect, uint32_t rgb,
                                     const QString& eventsFile)
    : m_desktop(desktop)
    , m_asked(rect)
    , m_rgb(rgb)
    , m_eventsFile(eventsFile)
{
}

WaylandTestWindow::~WaylandTestWindow()
{
    close();
}

void WaylandTestWindow::close()
{
    // Also makes a second call harmless, such as the destructor's after an explicit close().
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(10000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

namespace {

// Where pixels of exactly `rgb` are on `screen`, and how many.
QRect colourBounds(const QImage& screen, uint32_t rgb, int* count)
{
    // The bounds start inside out, so the first match sets all four; right stays -1 when nothing
    // matches.
    int left = screen.width(), top = screen.height(), right = -1, bottom = -1, n = 0;
    // Alpha is forced to opaque on both sides, so only the colour counts: 0xd02020 is compared as
    // 0xffd02020.
    const QRgb want = 0xff000000u | rgb;
    for (int y = 0; y < screen.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x) {
            if ((line[x] | 0xff000000u) != want)
                continue;
            ++n;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (count != nullptr)
        *count = n;
    // Both corners are inclusive: columns 200 to 599 give a width of 400.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

int WaylandTestWindow::visiblePixels()
{
    int n = 0;
    colourBounds(m_desktop.screenshot(), m_rgb, &n);
    return n;
}

bool WaylandTestWindow::waitShown(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    const auto remaining = [&] { return static_cast<int>(std::max<qint64>(1, deadline.remainingTime())); };
    if (!waitUntil([&] { return events().contains(QStringLiteral("mapped")); }, remaining()))
        return false;
    // The pixel count catches what the bounds miss: a 400x300 window with something over its
    // middle keeps its bounds but has fewer than 120000 pixels. m_frame changes with each picture
    // checked, matching or not.
    const auto whole = [&](const QImage& s) {
        int n = 0;
        m_frame = colourBounds(s, m_rgb, &n);
        return m_frame.size() == m_asked.size() && n == m_asked.width() * m_asked.height();
    };
    while (!deadline.hasExpired()) {
        if (!m_desktop.waitForScreen(whole, remaining()))
            return false;
        if (m_frame.topLeft() == m_asked.topLeft())
            return true;
        // Wayland clients cannot place themselves: the harness moves it as a user would (Super+drag).
        const QPoint grip = m_frame.center();
        // Found at (760, 390) but asked for at (200, 150), it is dragged by (-560, -240).
        m_desktop.drag(grip, grip + (m_asked.topLeft() - m_frame.topLeft()), true);
        // Capped at 5 s so that a drag that had no effect is tried again before the deadline.
        m_desktop.waitForScreen([&](const QImage& s) { return whole(s) && m_frame.topLeft() == m_asked.topLeft(); },
                                std::min(5000, remaining()));
    }
    return m_frame == m_asked;
}

QStringList WaylandTestWindow::events() const
{
    // An unreadable file counts as no events yet, so waits keep polling.
    QFile file(m_eventsFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

std::vector<QPoint> WaylandTestWindow::clicks() const
{
    std::vector<QPoint> out;
    for (const QString& line : events()) {
        const QStringList parts = line.split(u' ');
        if (parts.size() == 4 && parts[0] == QLatin1String("click"))
            out.emplace_back(parts[1].toInt(), parts[2].toInt());
    }
    return out;
}

std::vector<std::int64_t> WaylandTestWindow::turns() const
{
    std::vector<std::int64_t> out;
    for (const QString& line : events()) {
        const QStringList parts = line.split(u' ');
        if (parts.size() == 3 && parts[0] == QLatin1String("turned"))
            out.push_back(parts[2].toLongLong());
    }
    return out;
}

bool WaylandTestWindow::waitForClicks(size_t count, int timeoutMs) const
{
    return waitUntil([&] { return clicks().size() >= count; }, timeoutMs);
}

QString WaylandTestWindow::typedText() const
{
    QString text;
    for (const QString& line : events()) {
        const QStringList parts = line.split(u' ');
        if (parts.size() == 3 && parts[0] == QLatin1String("key")) {
            const uint code = parts[2].toUInt();
            // Control characters are dropped, except that carriage return (13) becomes a newline.
            if (code >= 0x20 || code == u'\n' || code == u'\r')
                text += code == u'\r' ? QChar(u'\n') : QChar(static_cast<char16_t>(code));
        }
    }
    return text;
}

bool WaylandTestWindow::waitForText(const QString& text, int timeoutMs) const
{
    return waitUntil([&] { return typedText().contains(text); }, timeoutMs);
}

} // namespace vornix::test
