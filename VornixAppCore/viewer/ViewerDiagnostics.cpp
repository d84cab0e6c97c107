/*
 * Sends latency messages and the screen's size through the client, hands video frames to the
 * latency measurement and fills the stats card. Three timers drive the sending and polling, and
 * stop() cancels them. The client is asked for at each use and may be null, in which case nothing
 * is sent or fetched. Results from frame checks and fetches are posted to the main thread, where
 * the stage is touched only while m_alive still holds.
 */
#include "VornixAppCore/viewer/ViewerDiagnostics.h"

#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "VornixAppCore/viewer/ViewerGeometry.h"
#include "VornixAppCore/viewer/ViewerStage.h"
#include "VornixCore/collaboration/ViewerScreenInfo.h"
#include "VornixCore/stats/LiveStats.h"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>

namespace vornix::viewer {

using platform::Log;

ViewerDiagnostics::ViewerDiagnostics(platform::Clock& clock, const ViewerSettings& settings,
                                     const ViewerWidgets& widgets, std::function<media::WebRTCClientPtr()> client,
                                     QObject& context, std::weak_ptr<int> alive,
                                     std::function<void(const QString&, double)> toast)
    : m_clock(clock)
    , m_settings(settings)
    , m_widgets(widgets)
    , m_client(std::move(client))
    , m_context(context)
    , m_alive(std::move(alive))
    , m_toast(std::move(toast))
{
}

void ViewerDiagnostics::start()
{
    const std::weak_ptr<int> alive = m_alive;
    m_latencyTimer =
        m_clock.repeating(platform::fromSeconds(latencyFirst), platform::fromSeconds(latencyInterval), [this, alive] {
            // The measurement may be absent, in which case this round does nothing.
            if (alive.expired() || !m_latency)
                return;
            const auto c = m_client();
            // Either message may be empty and is then left out. The tick is made even without a
            // client; it just is not sent.
            if (const auto tick = m_latency->createTick(); tick && c)
                c->sendLatencyData(*tick);
            if (const auto ping = m_latency->createControlPing(); ping && c)
                c->sendLatencyData(*ping);
        });
    sendScreenInfo();
}

void ViewerDiagnostics::sendScreenInfo()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const auto info = collaboration::ViewerScreenInfo::forScreen(screen->geometry().size(), screen->devicePixelRatio());
    const QByteArray json = info.toJSON();
    const std::weak_ptr<int> alive = m_alive;
    // The message is built now but goes out after screenInfoDelay, through whichever client exists
    // by then.
    m_screenInfoTimer = m_clock.singleShot(platform::fromSeconds(screenInfoDelay), [this, alive, info, json] {
        if (!alive.expired()) {
            if (const auto c = m_client())
                c->sendLatencyData(json);
        }
        Log::print(QStringLiteral("[Viewer] Sent screen info: %1x%2px").arg(info.width).arg(info.height));
    });
}

std::function<void(const media::VideoFramePtr&)> ViewerDiagnostics::frameCheck()
{
    // Held weakly, so the returned function does not keep the measurement alive. Call this once
    // m_latency is set: made from a null one, the function skips every frame.
    const std::weak_ptr<stats::LatencyMeasurement> weakLatency = m_latency;
    return [this, weakLatency, alive = m_alive](const media::VideoFramePtr& frame) {
        const auto latency = weakLatency.lock();
        if (!latency || !frame || frame->planeCount() == 0)
            return;
        stats::FrameView view;
        switch (frame->format()) {
        case media::VideoPixelFormat::nv12: view.layout = stats::PixelLayout::nv12; break;
        case media::VideoPixelFormat::i420: view.layout = stats::PixelLayout::i420; break;
        case media::VideoPixelFormat::bgra: view.layout = stats::PixelLayout::bgra; break;
        // Other formats have no matching layout here, so their frames are not checked.
        default: return;
        }
        // Plane 0 is the brightness plane in nv12 and i420, and the whole picture in bgra.
        view.data = const_cast<std::uint8_t*>(frame->plane(0)); // read only
        view.stride = frame->stride(0);
        view.width = frame->width();
        view.height = frame->height();
        if (!latency->checkFrame(view))
            return;
        // Rounded to whole milliseconds: an average of 41.6 shows as "42ms", and none yet as
        // "?ms".
        const auto average = latency->averageRTT();
        const QString text = (average ? QString::number(*average, 'f', 0) : QStringLiteral("?")) + QStringLiteral("ms");
        // `this` is only touched on the main thread, once the viewer's handle was checked there.
        platform::MainQueue::postWhileAlive(alive, [this, text] {
            if (m_widgets.stage)
                m_widgets.stage->statsCard()->updateScreenLatency(text);
        });
    };
}

void ViewerDiagnostics::toggleFilterMode()
{
    if (!m_widgets.stage)
        return;
    const auto mode = m_widgets.stage->video()->toggleFilterMode();
    // The event sink is optional, but m_toast is called unconditionally, so the constructor must
    // be given a real function.
    if (m_settings.eventSink)
        m_settings.eventSink->log(events::kinds::FilterModeChange{filterModeName(mode)});
    m_toast(mode == media::VideoFilterMode::crispText ? QStringLiteral("Crisp Text") : QStringLiteral("Natural"), 1.5);
}

void ViewerDiagnostics::toggleDebugOverlay()
{
    if (!m_widgets.stage)
        return;
    auto* card = m_widgets.stage->statsCard();
    // The card's own visibility is the on/off state. Hiding it also ends the polling, so a hidden
    // card causes no further fetches.
    if (card->isVisible()) {
        m_statsTimer.cancel();
        card->hide();
        return;
    }
    card->show();
    card->raise();
    const std::weak_ptr<int> alive = m_alive;
    m_statsTimer = m_clock.repeating(platform::fromSeconds(1.0), [this, alive] {
        if (!alive.expired())
            pollStats();
    });
    // Polls at once, so the card does not wait for the timer's first round.
    pollStats();
}

void ViewerDiagnostics::pollStats()
{
    const auto c = m_client();
    if (!c)
        return;
    // The figures arrive by reference, so the posted function takes its own copy: it may run after
    // this callback has returned.
    c->fetchLiveStats([this, alive = m_alive](const stats::LiveStats& figures) {
        platform::MainQueue::postWhileAlive(alive, [this, figures] {
            if (!m_widgets.stage)
                return;
            stats::LiveStats shown = figures;
            // The control round trip comes from the measurement here; without an average yet, the
            // client's own value stays.
            if (m_latency) {
                if (const auto rtt = m_latency->averageControlRTT())
                    shown.controlRtt = QString::number(*rtt, 'f', 0) + QStringLiteral("ms");
            }
            auto* card = m_widgets.stage->statsCard();
            card->update(shown);
            // Sized to the new text before it is placed, because x depends on the width: a 260 px
            // card on a 1280 px stage goes to 1280 - 260 - 12 = 1008.
            card->adjustSize();
            card->move(m_widgets.stage->width() - card->width() - 12, 8);
        });
    });
}

void ViewerDiagnostics::stop()
{
    // Ends the timers only: a fetch already under way may still fill the card while m_alive holds.
    m_latencyTimer.cancel();
    m_statsTimer.cancel();
    m_screenInfoTimer.cancel();
}

} // namespace vornix::viewer
