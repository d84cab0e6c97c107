#pragma once
// Switches of automated end-to-end runs, parsed once from an argument list and an environment.
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <string>

namespace vornix::events {

class TestModeConfig {
public:
    using Environment = std::map<std::string, std::string>;

    TestModeConfig(const QStringList& arguments, const Environment& environment);

    // The process-wide instance. Builds with automation on read the process's own arguments and
    // environment; release builds read empty lists, so every switch is off.
    static const TestModeConfig& shared();

    const std::optional<QString>& serverURL() const { return m_serverURL; }
    const std::optional<QString>& userDefaultsSuite() const { return m_userDefaultsSuite; }
    // An absolute folder path.
    const std::optional<QString>& dataDir() const { return m_dataDir; }
    bool isAutoCall() const { return m_isAutoCall; }
    bool isAutoAccept() const { return m_isAutoAccept; }
    const std::optional<double>& autoWebcamDelay() const { return m_autoWebcamDelay; }
    const std::optional<double>& autoAcceptDelay() const { return m_autoAcceptDelay; }

    bool isAutomated() const;
    // "--interactive-sign-in": an automated run that signs in as a person does (the sign-in screen,
    // credentials in the Secret Service) instead of by test password and a credential file.
    // "--onboarding": an automated run that opens the first-run window as a new install does.
    bool showsOnboarding() const { return m_showsOnboarding; }
    // Automated runs other than interactive ones sign in through the test-mode password form.
    bool signsInByPassword() const { return isAutomated() && !m_isInteractiveSignIn; }
    // "--real-capture": an automated run that shares its real display instead of the synthetic
    // picture (end-to-end runs check what the viewer sees of the host's screen).
    bool isRealCapture() const { return m_isRealCapture; }
    // "--hold-media-start": an automated run whose GStreamer start-up waits until the automation
    // probe releases it, so a test sees what the app does before media is ready.
    bool holdsMediaStart() const { return m_holdsMediaStart; }
    // "--force-relay" or VORNIX_FORCE_RELAY=1: an automated run whose peer connections use only
    // relay candidates (the relay-only setting, without touching the user's defaults).
    bool forcesRelay() const { return m_forcesRelay; }

    // Strict decimal number: sign, digits, fraction, exponent; whole text; finite.
    static std::optional<double> parseNumber(const QString& text);

private:
    std::optional<QString> m_serverURL;
    std::optional<QString> m_userDefaultsSuite;
    std::optional<QString> m_dataDir;
    bool m_isAutoCall = false;
    bool m_isAutoAccept = false;
    bool m_isInteractiveSignIn = false;
    bool m_isRealCapture = false;
    bool m_showsOnboarding = false;
    bool m_holdsMediaStart = false;
    bool m_forcesRelay = false;
    std::optional<double> m_autoWebcamDelay;
    std::optional<double> m_autoAcceptDelay;
};

} // namespace vornix::events
