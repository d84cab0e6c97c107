/*
 * Connects the transfer widgets to the surface roles that the transfer logic talks to, and builds
 * the floating panels for the prompt and the host's strip. Calls go down from a surface to its
 * widget through QPointers, so a call after the widget is gone does nothing; button presses come
 * back through forward(), which holds the surface weakly. The panels delete themselves on close,
 * while widgets passed in to stripSurface(), historySurface() and dropZoneSurface() are not
 * deleted here.
 */
#include "VornixAppCore/transfer/TossletQtViews.h"

#include "Platform/FileReveal.h"
#include "Platform/Log.h"
#include "VornixAppCore/transfer/TossletDropZoneView.h"
#include "VornixAppCore/transfer/TossletHistoryView.h"
#include "VornixAppCore/transfer/TossletProgressView.h"
#include "VornixAppCore/transfer/TossletPromptView.h"
#include "VornixAppCore/ui/WindowShape.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace vornix::transfer {

namespace {

// A frameless floating panel that never takes focus from what the user is doing.
QWidget* makePanel(QSize size)
{
    // The panel has no parent, so its life ends by its own close() and not with another window.
    // The focus flag covers clicks on it; WA_ShowWithoutActivating covers the moment it appears.
    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                           | Qt::WindowDoesNotAcceptFocus);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    // close() then deletes the panel together with its child view, which also clears the QPointers
    // in the surfaces.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setObjectName(QStringLiteral("tossletPanel"));
    panel->setFixedSize(size);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    return panel;
}

// Passes the prompt role's calls to the card. The place is worked out when the surface is made and
// applied in show(), so moving the window to another screen in between does not move the prompt.
class PromptSurface final : public TossletPromptSurface {
public:
    PromptSurface(QWidget* panel, TossletPromptView* view, QRect place) : m_panel(panel), m_view(view), m_place(place)
    {
    }
    ~PromptSurface() override = default; // an outcome on screen ends by itself

    void configure(const TossletMessage::Request& offer, const TossletSender& sender) override
    {
        if (m_view) {
            m_view->configure(offer, sender);
        }
    }
    void show() override
    {
        if (m_panel) {
            m_panel->setGeometry(m_place);
            m_panel->show();
        }
    }
    void transitionToProgress() override
    {
        if (m_view) {
            m_view->transitionToProgress();
        }
    }
    void update(const TossletProgress& p) override
    {
        if (m_view) {
            m_view->update(p);
        }
    }
    void setSavedFilePath(const QString& path) override
    {
        if (m_view) {
            m_view->setSavedFilePath(path);
        }
    }
    void showSuccess() override
    {
        if (m_view) {
            m_view->showSuccess();
        }
    }
    void showFailure(const QString& reason) override
    {
        if (m_view) {
            m_view->showFailure(reason);
        }
    }
    void showCancelled() override
    {
        if (m_view) {
            m_view->showCancelled();
        }
    }
    void dismiss() override
    {
        if (m_view) {
            m_view->dismiss();
        }
    }

private:
    QPointer<QWidget> m_panel;
    QPointer<TossletPromptView> m_view;
    QRect m_place;
};

// Serves both kinds of strip: with a panel, the surface closes it when destroyed; with a null
// panel, as from stripSurface(), it drives only the view and leaves it in its window.
class StripSurface final : public TossletStripSurface {
public:
    StripSurface(TossletProgressView* view, QWidget* panel) : m_view(view), m_panel(panel) {}
    ~StripSurface() override
    {
        if (m_panel) {
            m_panel->close(); // the host's panel goes with its last owner
        }
    }
    void show() override
    {
        if (m_panel) {
            m_panel->show();
        }
        // Showing a parent does not bring back a child that was hidden explicitly, so after hide()
        // the view needs its own show().
        if (m_view) {
            m_view->show();
        }
    }
    void hide() override
    {
        if (m_view) {
            m_view->hide();
        }
    }
    void update(const TossletProgress& p) override
    {
        if (m_view) {
            m_view->update(p);
        }
    }
    void showSuccess() override
    {
        if (m_view) {
            m_view->showSuccess();
        }
    }

private:
    QPointer<TossletProgressView> m_view;
    QPointer<QWidget> m_panel;
};

class HistorySurface final : public TossletHistorySurface {
public:
    explicit HistorySurface(TossletHistoryView* view) : m_view(view) {}
    void reload(const std::vector<TossletTransferRecord>& records) override
    {
        if (m_view) {
            m_view->reload(records);
        }
    }
    void setOpen(bool open) override
    {
        if (!m_view) {
            return;
        }
        // Grows upward from its bottom edge (just above the strip), then hides when closed.
        auto* anim = new QVariantAnimation(m_view);
        anim->setDuration(open ? 250 : 200);
        anim->setEasingCurve(open ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
        // A visible history starts from its present height and a hidden one from 0; closing runs
        // down to 0.
        anim->setStartValue(m_view->isVisible() ? m_view->height() : 0);
        anim->setEndValue(open ? TossletHistoryView::kOpenHeight : 0);
        QPointer<TossletHistoryView> view = m_view;
        QObject::connect(anim, &QVariantAnimation::valueChanged, m_view, [view](const QVariant& v) {
            if (!view) {
                return;
            }
            const int h = v.toInt();
            // The bottom is read before the maximum changes, because lowering the maximum can
            // itself shrink the widget. With y 300 and height 100 the bottom is 400, so a new
            // height of 150 puts y at 250. When growing, the maximum must be raised before
            // setGeometry, which is held to it.
            const int bottom = view->y() + view->height();
            view->setMaximumHeight(h);
            view->setGeometry(view->x(), bottom - h, view->width(), h);
        });
        if (open) {
            m_view->show();
            m_view->raise();
        } else {
            QObject::connect(anim, &QVariantAnimation::finished, m_view, [view] {
                if (view) {
                    view->hide();
                }
            });
        }
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }

private:
    QPointer<TossletHistoryView> m_view;
};

class DropZoneSurface final : public TossletDropZoneSurface {
public:
    explicit DropZoneSurface(TossletDropZoneView* view) : m_view(view) {}
    void show() override
    {
        if (m_view) {
            m_view->show();
        }
    }
    void hide() override
    {
        if (m_view) {
            m_view->hide();
        }
    }

private:
    QPointer<TossletDropZoneView> m_view;
};

// Hands a view's button to the role's callback, for as long as the role lives.
template <class Surface>
std::function<void()> forward(const std::shared_ptr<Surface>& surface, std::function<void()> Surface::*member)
{
    // A strong pointer stored in the view would keep the surface alive as long as the view, and
    // the strip's destructor, which closes the panel, would not run.
    std::weak_ptr<Surface> weak = surface;
    return [weak, member] {
        // The callback is looked up at the press, so it may be set after the surface is made, and
        // an unset one is skipped. The locked pointer keeps the surface alive during the call,
        // even if the callback drops the last other reference.
        if (const auto s = weak.lock(); s && ((*s).*member)) {
            ((*s).*member)();
        }
    };
}

} // namespace

TossletQtViews::TossletQtViews(avatars::AvatarSource& avatars, Placement placement, QPointer<QWidget> window,
                               platform::Clock& clock)
    : m_avatars(avatars)
    , m_placement(placement)
    , m_window(std::move(window))
    , m_clock(clock)
{
}

QRect TossletQtViews::panelRect(QSize size) const
{
    // Without a window, or after it was destroyed, the primary screen serves; with no screen at
    // all the panel goes to the origin.
    QScreen* screen = m_window ? m_window->screen() : nullptr;
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return QRect(QPoint(0, 0), size);
    }
    // The panel keeps 16 pixels from the edges of the available area, whose origin is added
    // because it need not be 0. For an area of 1920 by 1040 at (0, 0) and a 360 by 186 prompt, x
    // is 1544 and y is 16 at the top or 838 at the bottom.
    const QRect avail = screen->availableGeometry();
    const int x = avail.x() + avail.width() - size.width() - 16;
    const int y =
        m_placement == Placement::hostTopRight ? avail.y() + 16 : avail.y() + avail.height() - 16 - size.height();
    return QRect(QPoint(x, y), size);
}

std::shared_ptr<TossletPromptSurface> TossletQtViews::makePrompt()
{
    const QSize size(TossletPromptView::kWidth, TossletPromptView::kHeight);
    QWidget* panel = makePanel(size);
    // The prompt draws a rounded card: its corners show what lies behind, not the window's grey.
    ui::roundWindowCorners(panel, TossletPromptView::cornerRadius);
    auto* view = new TossletPromptView(m_avatars, panel, m_clock);
    panel->layout()->addWidget(view);
    QObject::connect(view, &TossletPromptView::dismissed, panel, [panel] { panel->close(); });
    auto surface = std::make_shared<PromptSurface>(panel, view, panelRect(size));
    // The template argument is spelled out so that the shared_ptr to PromptSurface converts to the
    // base role; the converted pointer shares the same count, so the weak reference follows this
    // surface.
    view->onAccept = forward<TossletPromptSurface>(surface, &TossletPromptSurface::onAccept);
    view->onDecline = forward<TossletPromptSurface>(surface, &TossletPromptSurface::onDecline);
    view->onCancel = forward<TossletPromptSurface>(surface, &TossletPromptSurface::onCancel);
    // Captures the factory and not the surface, so the button still works in an outcome that
    // outlasts its surface; the factory must outlive the card.
    view->onReveal = [this](const QString& path) { revealFile(path); };
    return surface;
}

std::shared_ptr<TossletStripSurface> TossletQtViews::makeStrip()
{
    const QSize size(340, TossletProgressView::kHeight);
    QWidget* panel = makePanel(size);
    auto* view = new TossletProgressView(panel, m_clock);
    panel->layout()->addWidget(view);
    QRect place = panelRect(size);
    if (m_placement == Placement::hostTopRight) {
        place.moveTop(place.top() + 4); // 20 below the top, beside the prompt's 16
    }
    panel->setGeometry(place);
    auto surface = std::make_shared<StripSurface>(view, panel);
    view->onCancel = forward<TossletStripSurface>(surface, &TossletStripSurface::onCancel);
    return surface;
}

void TossletQtViews::playSound(const QString& name)
{
    if (soundPlayer) {
        soundPlayer(name);
        return;
    }
    const auto path = platform::SoundFiles::systemSound(name);
    if (!path) {
        platform::Log::print(QStringLiteral("[Tosslet] No sound named %1").arg(name));
        return;
    }
    QString error;
    // The returned handle is kept in m_sound beyond this call. A failed start leaves it null,
    // which also drops the handle of the previous sound.
    m_sound = platform::SoundOutput::system().play(platform::SoundRequest{*path}, &error);
    if (!m_sound) {
        platform::Log::print(QStringLiteral("[Tosslet] Sound %1 not played: %2").arg(name, error));
    }
}

void TossletQtViews::revealFile(const QString& path)
{
    if (revealer) {
        revealer(path);
    } else {
        platform::revealInFileManager(path);
    }
}

std::shared_ptr<TossletStripSurface> stripSurface(TossletProgressView* view)
{
    auto surface = std::make_shared<StripSurface>(view, nullptr);
    view->onCancel = forward<TossletStripSurface>(surface, &TossletStripSurface::onCancel);
    return surface;
}

std::shared_ptr<TossletHistorySurface> historySurface(TossletHistoryView* view,
                                                      std::function<void(const QString&)> reveal)
{
    auto surface = std::make_shared<HistorySurface>(view);
    view->onClose = forward<TossletHistorySurface>(surface, &TossletHistorySurface::onClose);
    // Goes straight to the view instead of through the surface, so it does not depend on the
    // surface still being alive.
    view->onReveal = std::move(reveal);
    return surface;
}

std::shared_ptr<TossletDropZoneSurface> dropZoneSurface(TossletDropZoneView* view)
{
    return std::make_shared<DropZoneSurface>(view);
}

} // namespace vornix::transfer
