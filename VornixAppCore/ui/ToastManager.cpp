/*
 * Shows short notices as separate top-level windows stacked over a reference window, and takes
 * them away again. Each Entry ties a panel to its fade and dismissal timers, and m_entries keeps
 * the oldest first, which also sets the stacking order. show() makes room, adds the entry, places
 * the panels, starts the fade-in and arms the dismissal. That timer or a click on the link leads
 * to dismiss(), whose fade-out ends in remove(). Panels are held through QPointer because one may
 * be gone by the time a timer or signal arrives.
 */
#include "VornixAppCore/ui/ToastManager.h"
#include "Platform/OverlayWindows.h"

#include "VornixAppCore/ui/NoticeBubble.h"
#include "VornixAppCore/ui/Theme.h"
#include "VornixAppCore/ui/WindowShape.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace vornix::ui {

namespace {
constexpr double kFadeFrame = 1.0 / 60.0;
constexpr int kOffsetX = 20;
constexpr int kGap = 8;
} // namespace

ToastPanel::ToastPanel(const QString& text, const QString& linkText, bool hasAction)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                           | (hasAction ? Qt::WindowFlags() : Qt::WindowTransparentForInput))
    , m_bubble(new NoticeBubble(text, linkText, this))
{
    setObjectName(QStringLiteral("toast"));
    // The bubble fills the window: without a compositing manager the window takes its shape.
    roundWindowCorners(this, theme::radius::bubble);
    // Together with the no-focus window flag, this leaves the keyboard with the window in use.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Without an action, clicks pass through to the window under the toast.
    setAttribute(Qt::WA_TransparentForMouseEvents, !hasAction);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_bubble);
}

ToastManager::ToastManager(QWidget* window, platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_clock(clock)
{
}

ToastManager::~ToastManager()
{
    tearDown();
}

ToastManager::Entry* ToastManager::find(ToastPanel* panel)
{
    for (auto& entry : m_entries) {
        if (entry->panel == panel)
            return entry.get();
    }
    return nullptr;
}

void ToastManager::show(const QString& text, const std::optional<QString>& linkText, double duration,
                        std::function<void()> onClick)
{
    // The oldest goes at once, without a fade, to make room.
    while (m_entries.size() >= maximumToasts) {
        ToastPanel* oldest = m_entries.front()->panel.data();
        m_entries.erase(m_entries.begin());
        if (oldest) {
            oldest->close();
            oldest->deleteLater();
        }
    }

    // Link text without a handler, or a handler without link text, gives a plain toast that takes
    // no clicks.
    const bool hasLink = linkText.has_value() && !linkText->isEmpty() && onClick;
    auto* panel = new ToastPanel(text, hasLink ? *linkText : QString(), hasLink);
    if (hasLink) {
        // onClick may close the toast or destroy the manager, so both are held weakly and checked
        // after it has run.
        QPointer<ToastPanel> weakPanel(panel);
        QPointer<ToastManager> self(this);
        connect(panel->bubble(), &NoticeBubble::linkActivated, this, [self, weakPanel, onClick] {
            if (onClick)
                onClick();
            if (self && weakPanel)
                self->dismiss(weakPanel.data());
        });
    }

    auto entry = std::make_unique<Entry>();
    entry->panel = panel;
    // The entry lives on the heap, so this reference stays good when its unique_ptr moves into the
    // list and when the list grows.
    Entry& added = *entry;
    m_entries.push_back(std::move(entry));
    // Placed before it is shown, so the new toast does not appear elsewhere and jump.
    repositionPanels();

    panel->setWindowOpacity(0.0);
    // winId() creates the native window, so the platform call has a handle to work on before the
    // first show.
    platform::markNeverCaptured(panel->winId());
    panel->show();
    panel->raise();
    fade(added, 0.0, 1.0, theme::timing::fadeIn, {});
    QPointer<ToastPanel> weakPanel(panel);
    // The duration runs from here and so includes the fade-in.
    added.dismissal = m_clock.singleShot(
        platform::fromSeconds(duration),
        [this, weakPanel] {
            if (weakPanel)
                dismiss(weakPanel.data());
        },
        this);
}

void ToastManager::fade(Entry& entry, double from, double to, double seconds, std::function<void()> done)
{
    const double start = m_clock.monotonicSeconds();
    QPointer<ToastPanel> panel = entry.panel;
    if (panel)
        panel->setWindowOpacity(from);
    entry.fade = m_clock.repeating(
        platform::fromSeconds(kFadeFrame),
        [this, panel, from, to, seconds, start, done = std::move(done)] {
            if (!panel)
                return;
            // Progress follows the clock, not the number of steps, so late frames do not lengthen
            // the fade. From 1 to 0 over 0.2 seconds, 0.05 seconds in gives t = 0.25 and opacity
            // 0.75. A length of zero or less ends on the first step.
            const double t = seconds <= 0 ? 1.0 : std::clamp((m_clock.monotonicSeconds() - start) / seconds, 0.0, 1.0);
            panel->setWindowOpacity(from + (to - from) * t);
            if (t < 1.0)
                return;
            // Looked up again by panel, because the entry may have left the list since the fade
            // began.
            if (Entry* e = find(panel.data()))
                e->fade.cancel();
            if (done)
                done();
        },
        this);
}

void ToastManager::dismiss(ToastPanel* panel)
{
    Entry* entry = find(panel);
    if (!entry || entry->fadingOut)
        return;
    // Set before the fade starts, so a link click and a timer that both ask for dismissal start
    // only one fade-out.
    entry->fadingOut = true;
    entry->dismissal.cancel();
    // Starting from the current opacity avoids a flash when a toast is dismissed halfway through
    // its fade-in.
    const double from = panel->windowOpacity();
    QPointer<ToastPanel> weakPanel(panel);
    fade(*entry, from, 0.0, theme::timing::fadeOut, [this, weakPanel] {
        if (weakPanel)
            remove(weakPanel.data());
    });
}

void ToastManager::remove(ToastPanel* panel)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [panel](const std::unique_ptr<Entry>& e) { return e->panel == panel; });
    if (it == m_entries.end())
        return;
    // The entry (and the fade timer running this step) goes after the step returns.
    std::unique_ptr<Entry> gone = std::move(*it);
    m_entries.erase(it);
    panel->close();
    panel->deleteLater();
    repositionPanels();
    // The posted step does nothing; its capture is what keeps the entry alive until then. The
    // shared_ptr makes the lambda copyable, which a captured unique_ptr would not.
    m_clock.post(
        platform::Duration::zero(), [held = std::shared_ptr<Entry>(std::move(gone))] {}, this);
}

void ToastManager::tearDown()
{
    // No fade-out here, since its timers would need the manager. The panels have no parent widget,
    // so they must be deleted explicitly.
    for (auto& entry : m_entries) {
        entry->dismissal.cancel();
        entry->fade.cancel();
        if (entry->panel) {
            entry->panel->close();
            entry->panel->deleteLater();
        }
    }
    m_entries.clear();
}

// Stacks upward from a line two fifths of the height above the bottom, oldest lowest. In a
// reference of 1000 by 500 at the origin, that line is at y = 300, so two toasts of 200 by 40 get
// x = 420 and tops at 260 and 212.
QList<QRect> ToastManager::placements(const QRect& reference, const QList<QSize>& fittingSizes)
{
    QList<QRect> frames;
    int stacked = 0; // heights and gaps of the older toasts
    const double midX = reference.x() + reference.width() / 2.0;
    const double baseBottom = reference.y() + reference.height() - reference.height() * 2.0 / 5.0;
    for (const QSize& fitting : fittingSizes) {
        const int w = std::clamp(fitting.width(), 120, 400);
        const int h = std::max(fitting.height(), 28);
        const int x = int(midX - w / 2.0 + kOffsetX);
        const int bottom = int(baseBottom) - stacked;
        frames.append(QRect(x, bottom - h, w, h));
        stacked += h + kGap;
    }
    return frames;
}

void ToastManager::repositionPanels()
{
    QRect reference;
    if (m_window && m_window->isVisible())
        reference = m_window->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        reference = screen->availableGeometry();
    // With neither a visible window nor a screen to go by, the panels stay where they are.
    if (reference.isEmpty())
        return;
    QList<QSize> sizes;
    // A panel that is gone still gets a minimum-size slot, so that frames and entries keep
    // matching indexes.
    for (const auto& entry : m_entries)
        sizes.append(entry->panel ? entry->panel->bubble()->sizeHint() : QSize(120, 28));
    const QList<QRect> frames = placements(reference, sizes);
    for (qsizetype i = 0; i < frames.size(); ++i) {
        if (ToastPanel* panel = m_entries[size_t(i)]->panel.data())
            panel->setGeometry(frames[i]);
    }
}

} // namespace vornix::ui
