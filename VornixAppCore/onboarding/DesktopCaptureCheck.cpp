/*
 * Gets a screen stream from the desktop, has the queue read one picture from it and reports the
 * outcome to the asker. A run ends through a grant, whose picture is judged on the queue, or
 * through a refusal; both paths meet in answer(). The request number and m_to are shared by these
 * steps and together decide whether a late reply still counts.
 */
#include "VornixAppCore/onboarding/DesktopCaptureCheck.h"

#include "Platform/MainQueue.h"
#include "Platform/SerialQueue.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/capture/ScreenCapturePrearm.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/session/DisplayShareSource.h"

#include <utility>

namespace vornix::onboarding {

DesktopCaptureCheck::DesktopCaptureCheck(platform::ScreenCast& screenCast, platform::UserDefaults& defaults,
                                         platform::SerialQueue& queue, platform::Clock& clock)
    : m_screenCast(screenCast)
    , m_defaults(defaults)
    , m_queue(queue)
    , m_clock(clock)
{
}

DesktopCaptureCheck::~DesktopCaptureCheck()
{
    if (m_to)
        m_screenCast.cancel(); // its dialog goes with it
}

void DesktopCaptureCheck::run(const QString& accountId, std::uint64_t confirmation, CaptureConfirmationAnswers& to)
{
    m_accountId = accountId;
    m_confirmation = confirmation;
    m_to = &to;
    // A new number makes replies to the earlier request fail the comparison in the callbacks and
    // in answer().
    ++m_request;
    platform::ScreenCastAsk ask;
    ask.source = platform::ScreenCastSource::monitor;
    if (!accountId.isEmpty())
        ask.restoreToken =
            m_defaults.stringValue(session::DisplayShareSource::restoreTokenKey(accountId)).value_or(QString());
    VUru::log(QStringLiteral("[Onboarding] capture check: asking the desktop for a picture of the screen"));
    m_screenCast.request(m_request, ask, *this);
}

void DesktopCaptureCheck::drop(CaptureConfirmationAnswers& to)
{
    // Only the current asker is cleared, so a replaced asker that goes late leaves the newer check
    // running.
    if (m_to == &to)
        m_to = nullptr;
}

void DesktopCaptureCheck::screenCastGranted(std::uint64_t request, platform::ScreenCastStream stream)
{
    if (request != m_request || !m_to)
        return;
    if (!m_accountId.isEmpty()) {
        // A new grant replaces the kept one; none (the user did not ask to be remembered) drops it.
        const QString key = session::DisplayShareSource::restoreTokenKey(m_accountId);
        if (stream.restoreToken.isEmpty())
            m_defaults.remove(key);
        else
            m_defaults.setString(key, stream.restoreToken);
    }
    // The token was handled above, so the stream that travels to the queue carries none.
    stream.restoreToken.clear();
    const std::weak_ptr<int> alive = m_alive;
    // The job takes these by reference and uses its captured this only in the answer posted back
    // to the main thread, where the weak pointer stands for this object's life.
    platform::UserDefaults& defaults = m_defaults;
    platform::Clock& clock = m_clock;
    m_queue.async([this, alive, request, stream = std::move(stream), &defaults, &clock]() mutable {
        const auto failure = capture::ScreenCapturePrearm::run(stream.grabbers, defaults, clock, kPictureAttempts);
        // Emptied before the answer is posted, so the queue lets go of the stream before the asker
        // hears; this needs the mutable lambda.
        stream = {}; // the desktop's session ends with the check
        std::optional<QString> text;
        if (failure)
            text = failure->errorDescription();
        platform::MainQueue::postWhileAlive(alive, [this, request, text] { answer(request, text); });
    });
}

void DesktopCaptureCheck::answer(std::uint64_t request, const std::optional<QString>& failure)
{
    if (request != m_request || !m_to)
        return; // replaced, or its asker went
    // m_to is cleared before the call, so a run is answered once and the asker may start another
    // check from inside its callback.
    std::exchange(m_to, nullptr)->captureConfirmationEnded(m_confirmation, failure);
}

void DesktopCaptureCheck::screenCastRefused(std::uint64_t request, const platform::ScreenCastRefusal& refusal)
{
    if (request != m_request || !m_to)
        return;
    // Only a denial forgets the kept token; another kind of refusal leaves it for the next run and
    // passes on its own detail.
    const bool denied = refusal.kind == platform::ScreenCastRefusal::Kind::denied;
    if (denied && !m_accountId.isEmpty())
        m_defaults.remove(session::DisplayShareSource::restoreTokenKey(m_accountId));
    answer(request, denied ? QStringLiteral("the desktop's dialog was refused") : refusal.detail);
}

} // namespace vornix::onboarding
