/*
 * Runs the sign-in flow as a state machine over the account client: operations check their
 * preconditions, start a coroutine, and its answer moves the phase and emits changed(). A link
 * request stores the device challenge that every later link, code or second-factor exchange needs,
 * and all of these meet in exchange(). Google sign-in gets its challenge from its own start call,
 * waits for the browser and then joins the same exchange. m_isLoading keeps most requests from
 * overlapping, and m_alive tells a resumed coroutine whether the model still exists.
 */
#include "VornixAppCore/signin/SignInViewModel.h"

#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include <QUrlQuery>

namespace vornix::signin {

namespace {
void log(const QString& line)
{
    platform::Log::text(line);
}
} // namespace

SignInViewModel::SignInViewModel(SignInAccount& account, platform::UserDefaults& defaults, platform::Clock& clock,
                                 std::function<void()> restore, WebSignInSession::Opener browser, QObject* parent)
    : QObject(parent)
    , m_account(account)
    , m_defaults(defaults)
    , m_clock(clock)
    , m_restore(std::move(restore))
    , m_webSignIn(std::move(browser))
{
    // Written directly, without changed(), because nothing can be connected to the model yet.
    m_phase = firstPhase();
    // The stored method counts only for a session that is already signed in; otherwise the flow
    // starts as email until Google is chosen.
    m_method = m_account.isAuthenticated() ? lastMethod(m_defaults) : Method::email;
}

SignInViewModel::~SignInViewModel() = default;

Method SignInViewModel::lastMethod(const platform::UserDefaults& defaults)
{
    return defaults.stringValue(kLastMethodKey) == QStringLiteral("google") ? Method::google : Method::email;
}

Phase SignInViewModel::firstPhase() const
{
    // Someone who chose another account is not greeted as the last user again.
    return m_account.lastSignedInUser() && !m_anotherAccount ? Phase::welcomeBack() : Phase::email();
}

// ---- Fields ----

void SignInViewModel::setPhase(Phase phase)
{
    m_phase = std::move(phase);
    emit changed();
}

void SignInViewModel::setEmail(const QString& email)
{
    m_email = email;
    emit changed();
}

void SignInViewModel::setPassword(const QString& password)
{
    m_password = password;
    emit changed();
}

void SignInViewModel::setOtpCode(const QString& otpCode)
{
    m_otpCode = otpCode;
    emit changed();
}

void SignInViewModel::setPendingInviteToken(const std::optional<QString>& token)
{
    m_pendingInviteToken = token;
    emit changed();
}

void SignInViewModel::setLoading(bool loading)
{
    m_isLoading = loading;
    emit changed();
}

// Leaves m_isLoading as it is; a coroutine that fails must still call setLoading(false), or the
// guards would refuse later requests.
void SignInViewModel::fail(const api::VornixAPIError& error)
{
    m_phase = Phase::failed(SignInError::from(error));
    emit changed();
}

// ---- Operations ----

void SignInViewModel::reset()
{
    m_webSignIn.cancel(); // a Google sign-in waiting on it ends silently
    m_phase = firstPhase();
    // The device challenge, the invite token, the password and the second-factor code outlive a
    // reset. A link mailed before it can therefore still be exchanged.
    m_method = Method::email;
    m_email.clear();
    m_code.clear();
    m_showCodeEntry = false;
    m_pendingEmail.reset();
    stopResendCooldown();
    emit changed();
}

void SignInViewModel::sendMagicLink()
{
    // Return in the field and the button both land here: one request until it answers.
    if (m_isLoading || !api::isValidEmailForSignIn(m_email)) {
        return;
    }
    const QString address = m_email.trimmed();
    m_method = Method::email;
    // Set before the coroutine starts, so a second call finds the guard closed while the first
    // request waits.
    setLoading(true);
    requestLink(address, true);
}

void SignInViewModel::resendMagicLink()
{
    // Only from the check-email phase and once the countdown has reached 0. Passing false below
    // keeps the phase, the open code entry and the digits typed so far.
    if (m_isLoading || m_resendCooldown != 0 || m_phase.kind != Phase::Kind::checkEmail) {
        return;
    }
    const QString address = m_phase.address;
    setLoading(true);
    requestLink(address, false);
}

void SignInViewModel::resendFromError()
{
    if (m_isLoading) {
        return;
    }
    // Without a remembered address, as after a Google start, there is nobody to send to, so the
    // flow begins again.
    if (!m_pendingEmail) {
        reset();
        return;
    }
    const QString address = *m_pendingEmail;
    m_email = address;
    setLoading(true);
    requestLink(address, true);
}

// The address is taken by value because the coroutine outlives its caller's variables. A failed
// request keeps the earlier challenge; a successful one replaces it.
QCoro::Task<void> SignInViewModel::requestLink(QString address, bool enterCheckEmail)
{
    std::weak_ptr<int> alive = m_alive;
    const auto challenge = co_await m_account.requestMagicLink(address);
    // The model may have been destroyed during the wait, so no member may be touched before this
    // check. Each co_await in this class needs the same check before its next member access.
    if (alive.expired()) {
        co_return;
    }
    if (!challenge.ok()) {
        fail(challenge.error());
        setLoading(false);
        co_return;
    }
    m_deviceChallenge = challenge.value();
    if (enterCheckEmail) {
        // Remembered apart from the phase, because an error replaces the phase and its buttons
        // still need the address to go back or send again.
        m_pendingEmail = address;
        m_phase = Phase::checkEmail(address);
        m_showCodeEntry = false;
        m_code.clear();
        emit changed();
    }
    startResendCooldown();
    setLoading(false);
}

void SignInViewModel::changeEmail()
{
    reset();
    // The person asked for the address field: a remembered account's welcome would send them back.
    setPhase(Phase::email());
}

void SignInViewModel::returnToCheckEmail()
{
    // Going back keeps the typed code and whether the code entry is open; only enterCodeInstead
    // clears the one and opens the other.
    if (!m_pendingEmail) {
        reset();
        return;
    }
    setPhase(Phase::checkEmail(*m_pendingEmail));
}

void SignInViewModel::enterCodeInstead()
{
    if (!m_pendingEmail) {
        reset();
        return;
    }
    m_code.clear();
    m_showCodeEntry = true;
    setPhase(Phase::checkEmail(*m_pendingEmail));
}

void SignInViewModel::filterCode(const QString& text)
{
    const QString filtered = api::filterSignInCode(text);
    // An edit that filters down to the code already held emits nothing.
    if (filtered != m_code) {
        m_code = filtered;
        emit changed();
    }
}

void SignInViewModel::submitCode()
{
    // Exactly six are needed: "12345" is ignored without an error. The address comes from the
    // phase, not the field, so the code goes with the address its mail was sent to.
    const QString digits = numbersOf(m_code);
    if (digits.size() != 6 || m_phase.kind != Phase::Kind::checkEmail || !m_deviceChallenge) {
        return;
    }
    runExchange(PendingExchange::emailCode(m_phase.address, digits), std::nullopt);
}

void SignInViewModel::submitOTP()
{
    if (m_phase.kind != Phase::Kind::twoFactor) {
        return;
    }
    // Any non-empty number is sent; the length is left to the service. The phase holds the first
    // exchange, which is repeated with these digits added.
    const QString digits = numbersOf(m_otpCode);
    if (digits.isEmpty() || !m_deviceChallenge) {
        return;
    }
    runExchange(m_phase.pending, digits);
}

void SignInViewModel::runExchange(const PendingExchange& pending, const std::optional<QString>& otpCode)
{
    // exchange takes both arguments by value, so its copies stay valid when the caller's
    // temporaries are gone or the phase is replaced. A QCoro task starts at once and runs on after
    // the returned Task is dropped.
    exchange(pending, otpCode);
}

QCoro::Task<void> SignInViewModel::exchange(PendingExchange pending, std::optional<QString> otpCode)
{
    if (!m_deviceChallenge) {
        co_return;
    }
    // The code field commits on its sixth digit and again on Return, and a link may be opened
    // twice: a second exchange of the same code would fail after the first signed in.
    if (m_isLoading) {
        log(QStringLiteral("[SignIn] exchange ignored — a request is already running"));
        co_return;
    }
    setLoading(true);
    // Copies made before the wait: a new invite token set meanwhile doesn't alter this request.
    const std::optional<QString> invite = m_pendingInviteToken;
    const QString challenge = *m_deviceChallenge;
    std::weak_ptr<int> alive = m_alive;
    api::Result<api::VornixUser> result;
    if (pending.kind == PendingExchange::Kind::magicLink) {
        result = co_await m_account.exchangeToken(pending.token, challenge, invite, otpCode);
    } else {
        result = co_await m_account.exchangeCode(pending.email, pending.code, challenge, invite, otpCode);
    }
    if (alive.expired()) {
        co_return;
    }
    if (result.ok()) {
        // Cleared on success only, so an attempt that fails or stops for a second factor still
        // sends the invite the next time.
        m_pendingInviteToken.reset();
        m_otpCode.clear();
        emit changed();
        // Stored before the restore callback, so whatever that triggers reads the new method. The
        // callback must not destroy the model on the spot, since setLoading still follows.
        m_defaults.setString(kLastMethodKey, rawValue(m_method));
        if (m_restore) {
            m_restore();
        }
        setLoading(false);
        co_return;
    }
    using K = api::VornixAPIError::Kind;
    // Both answers lead to the second factor with the same exchange kept. A first try without a
    // code gets otpRequired and shows no complaint; a wrong code gets otpInvalid and sets
    // wrongCode. Any other error ends in the error phase.
    if (result.error().kind == K::otpRequired || result.error().kind == K::otpInvalid) {
        m_otpCode.clear();
        m_phase = Phase::twoFactor(pending, result.error().kind == K::otpInvalid);
        emit changed();
    } else {
        fail(result.error());
    }
    setLoading(false);
}

void SignInViewModel::signInAsLastUser()
{
    // Choosing the last user again lifts the earlier wish for another account, so later resets may
    // show the welcome.
    m_anotherAccount = false;
    const auto last = m_account.lastSignedInUser();
    if (!last) {
        setPhase(Phase::email());
        return;
    }
    m_email = last->email;
    emit changed();
    // The usual guards apply there: with a request running or an address that isn't valid, nothing
    // is sent.
    sendMagicLink();
}

void SignInViewModel::useAnotherAccount()
{
    // Every view that resets the model on the sign-out shows the e-mail entry, whichever comes last.
    m_anotherAccount = true;
    signOutThenEmail();
}

QCoro::Task<void> SignInViewModel::signOutThenEmail()
{
    std::weak_ptr<int> alive = m_alive;
    co_await m_account.logout();
    if (alive.expired()) {
        co_return;
    }
    reset();
    // Set outright, because signInAsLastUser may have cleared the flag during the logout, and
    // reset() would then choose the welcome.
    setPhase(Phase::email());
}

void SignInViewModel::signInWithPassword()
{
    // Only the address is trimmed; spaces in a password may belong to it.
    const QString address = m_email.trimmed();
    if (address.isEmpty() || m_password.isEmpty()) {
        return;
    }
    setLoading(true);
    passwordSignIn(address);
}

QCoro::Task<void> SignInViewModel::passwordSignIn(QString address)
{
    std::weak_ptr<int> alive = m_alive;
    // Copied so that edits to the field during the wait don't touch the running request. Unlike
    // exchange(), a success here records no method.
    const QString password = m_password;
    const auto result = co_await m_account.login(address, password);
    if (alive.expired()) {
        co_return;
    }
    if (result.ok()) {
        if (m_restore) {
            m_restore();
        }
    } else {
        fail(result.error());
    }
    setLoading(false);
}

void SignInViewModel::perform(ErrorAction action)
{
    switch (action) {
    case ErrorAction::reset: reset(); break;
    case ErrorAction::changeEmail: changeEmail(); break;
    case ErrorAction::resendFromError: resendFromError(); break;
    case ErrorAction::returnToCheckEmail: returnToCheckEmail(); break;
    case ErrorAction::enterCodeInstead: enterCodeInstead(); break;
    }
}

void SignInViewModel::signInWithGoogle()
{
    if (m_isSigningInWithGoogle || m_isLoading) {
        return;
    }
    // exchange() stores this as the last method once the sign-in succeeds.
    m_method = Method::google;
    // Besides refusing a second start, this makes handleAuthLink drop mailed links until the
    // Google run has ended.
    m_isSigningInWithGoogle = true;
    emit changed();
    googleSignIn();
}

QCoro::Task<void> SignInViewModel::googleSignIn()
{
    std::weak_ptr<int> alive = m_alive;
    const auto started = co_await m_account.startGoogleSignIn();
    if (alive.expired()) {
        co_return;
    }
    if (!started.ok()) {
        // This one answer gets its own text that points to email; the others go through the common
        // mapping.
        if (started.error() == api::VornixAPIError::invalidResponse(503)) {
            setPhase(Phase::failed(SignInError::generic(
                QStringLiteral("Google sign-in isn’t available right now. Use your email instead."))));
        } else {
            fail(started.error());
        }
    } else {
        m_deviceChallenge = started.value().deviceChallenge;
        // The new challenge no longer belongs to a mailed link, so the old address goes too. Error
        // buttons that need an address then reset the flow instead of returning to a mail page.
        m_pendingEmail.reset();
        const QUrl page = started.value().authorizeURL;
        const QString scheme = appURLScheme();
        const WebSignInSession::Outcome outcome = co_await m_webSignIn.start(page, scheme);
        if (alive.expired()) {
            co_return;
        }
        if (const auto* error = std::get_if<WebAuthError>(&outcome)) {
            // Cancelling is the person's own choice and shows no error; the phase stays as it was.
            if (error->code != WebAuthError::cancelledLogin) {
                setPhase(Phase::failed(
                    SignInError::generic(QStringLiteral("Couldn’t open your browser for Google sign-in."))));
            }
        } else {
            using G = api::GoogleSignInResult::Kind;
            const auto result = api::GoogleSignInResult::fromCallbackURL(std::get<QString>(outcome));
            switch (result.kind) {
            case G::token: {
                const PendingExchange pending = PendingExchange::magicLink(result.token);
                const std::optional<QString> noOtp;
                // Awaited here instead of going through runExchange, so m_isSigningInWithGoogle
                // stays set until the exchange has answered. The model may vanish in this wait
                // too, hence another check after it.
                co_await exchange(pending, noOtp);
                if (alive.expired()) {
                    co_return;
                }
                break;
            }
            case G::cancelled: break;
            case G::expired:
                setPhase(
                    Phase::failed(SignInError::generic(QStringLiteral("That took a little too long. Try again."))));
                break;
            case G::unverifiedEmail:
                setPhase(Phase::failed(
                    SignInError::generic(QStringLiteral("Google hasn’t verified that account’s email address yet. Use "
                                                        "another Google account, or your email."))));
                break;
            case G::failed:
                setPhase(Phase::failed(SignInError::generic(
                    QStringLiteral("Google sign-in didn’t work this time. Try again, or use your email."))));
                break;
            }
        }
    }
    // Every path that still has a live model ends here, errors and cancellation included;
    // otherwise the Google button would stay blocked.
    m_isSigningInWithGoogle = false;
    emit changed();
}

bool SignInViewModel::handleAuthLink(const QString& link)
{
    // The waiting browser session is asked first, since its callback arrives by the same way as a
    // mailed link and would otherwise be dropped by the check below.
    if (m_webSignIn.deliverCallback(link)) {
        return true;
    }
    if (m_isSigningInWithGoogle || !m_deviceChallenge) {
        log(QStringLiteral("[SignIn] sign-in link dropped — no sign-in of this device waits for it"));
        return false;
    }
    const QUrl url(link);
    // Percent escapes are resolved, so "a%2Bb" is exchanged as "a+b".
    const QString token = QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    if (url.host() != QLatin1String("auth") || token.isEmpty()) {
        return false;
    }
    runExchange(PendingExchange::magicLink(token), std::nullopt);
    // True says the link was recognised; the exchange itself is still ignored if a request is
    // already running.
    return true;
}

// ---- Cooldown ----

void SignInViewModel::startResendCooldown()
{
    // Shown at once as 30; the first tick makes it 29 and the thirtieth makes it 0, where the
    // timer cancels itself and resending opens again.
    m_resendCooldown = kResendCooldownSeconds;
    emit changed();
    m_resendTimer = m_clock.repeating(
        std::chrono::seconds(1),
        [this] {
            --m_resendCooldown;
            if (m_resendCooldown <= 0) {
                m_resendCooldown = 0;
                m_resendTimer.cancel();
            }
            emit changed();
        },
        this);
}

// Emits nothing itself; reset() calls it just before its own changed().
void SignInViewModel::stopResendCooldown()
{
    m_resendTimer.cancel();
    m_resendCooldown = 0;
}

} // namespace vornix::signin
