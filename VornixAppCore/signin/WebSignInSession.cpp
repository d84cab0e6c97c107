/*
 * Runs a web sign-in as a coroutine: start() opens the page, then waits on a shared Pending until
 * a callback link, a cancel or a failed opening settles it. m_pending is the sign-in still open to
 * a link, and it is let go before it is settled. The first outcome stands, and the waiter resumes
 * through the main queue, not inside the call that settled it.
 */
#include "VornixAppCore/signin/WebSignInSession.h"

#include <QDesktopServices>

#include <coroutine>
#include <optional>

#include "Platform/Log.h"
#include "Platform/MainQueue.h"

namespace vornix::signin {

QString appURLScheme()
{
    return QStringLiteral("vornix");
}

struct WebSignInSession::Pending {
    QString scheme;
    std::optional<Outcome> outcome;
    std::coroutine_handle<> waiter;

    // With no waiter yet, the stored outcome alone is enough: the later co_await finds it and does
    // not suspend.
    void finish(Outcome o)
    {
        if (outcome) {
            return;
        }
        outcome = std::move(o);
        if (auto h = std::exchange(waiter, {})) {
            platform::MainQueue::async([h] { h.resume(); });
        }
    }
};

WebSignInSession::WebSignInSession(Opener open) : m_open(std::move(open))
{
    if (!m_open) {
        m_open = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    }
}

WebSignInSession::~WebSignInSession()
{
    cancel();
}

void WebSignInSession::cancel()
{
    if (auto p = std::exchange(m_pending, nullptr)) {
        p->finish(WebAuthError{WebAuthError::cancelledLogin});
    }
}

bool WebSignInSession::deliverCallback(const QString& link)
{
    if (!m_pending || QUrl(link).scheme().compare(m_pending->scheme, Qt::CaseInsensitive) != 0) {
        return false;
    }
    std::exchange(m_pending, nullptr)->finish(link);
    return true;
}

QCoro::Task<WebSignInSession::Outcome> WebSignInSession::start(QUrl url, QString callbackScheme)
{
    cancel();
    auto pending = std::make_shared<Pending>();
    pending->scheme = callbackScheme;
    m_pending = pending;
    if (!m_open(url)) {
        platform::Log::text(QStringLiteral("[SignIn] the browser could not be opened for the web sign-in"));
        // The opener may have cancelled this sign-in or started another meanwhile, so m_pending is
        // cleared only while it is still this one.
        if (m_pending == pending) {
            m_pending.reset();
        }
        pending->finish(WebAuthError{WebAuthError::presentationContextInvalid});
    }
    struct Await {
        Pending& p;
        bool await_ready() const noexcept { return p.outcome.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { p.waiter = h; }
        Outcome await_resume() const { return *p.outcome; }
    };
    // The coroutine's own shared_ptr keeps this Pending alive after m_pending has let go of it.
    Await settled{*pending};
    Outcome outcome = co_await settled;
    co_return outcome;
}

} // namespace vornix::signin
