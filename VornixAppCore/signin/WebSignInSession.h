#pragma once
// One web sign-in at a time in the user's browser: the page is opened there, and the sign-in ends
// when the link handler hands back a link of the application's own scheme. Only a link arriving
// while a sign-in waits is taken; a new start or cancel() ends the waiting one as a cancelled login.
//
// Threads: main thread only; the waiting caller resumes on a later turn of the main thread.
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <variant>

namespace vornix::signin {

// The scheme of the application's own links.
QString appURLScheme();

struct WebAuthError {
    static constexpr int cancelledLogin = 1;
    static constexpr int presentationContextInvalid = 3; // the browser could not be opened
    int code = cancelledLogin;
    bool operator==(const WebAuthError&) const = default;
};

class WebSignInSession {
public:
    using Opener = std::function<bool(const QUrl&)>;
    using Outcome = std::variant<QString, WebAuthError>; // the callback link as received, or why none came

    // `open` shows the page; the system browser when none is given.
    explicit WebSignInSession(Opener open = {});
    ~WebSignInSession();

    QCoro::Task<Outcome> start(QUrl url, QString callbackScheme);
    // A link of the callback scheme while a sign-in waits: it ends that sign-in; true when taken.
    bool deliverCallback(const QString& link);
    // Ends a waiting sign-in as a cancelled login.
    void cancel();

    struct Pending;

private:
    Opener m_open;
    std::shared_ptr<Pending> m_pending;
};

} // namespace vornix::signin
