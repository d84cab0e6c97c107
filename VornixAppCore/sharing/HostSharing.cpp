/*
 * Wires the host's sharing controls to a session controller. Construction ties the consent cards
 * to their panel; connect() then routes the answers to the controller's control desk, reports
 * screen changes to it and, if it has an app mask, sets up the badge. From then on each call-state
 * notification is compared with the last known sharing state, and a change starts or stops the
 * badge and the hiding of desktop icons.
 */
#include "VornixAppCore/sharing/HostSharing.h"

#include "Platform/Log.h"
#include "Platform/UserDefaults.h"
#include "VornixAppCore/privacy/CaptureExclusion.h"
#include "VornixAppCore/sharing/MaskBadgeWindow.h"
#include "VornixCore/account/SharePrivacy.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/capture/mask/DesktopIconManager.h"
#include "VornixCore/session/SessionController.h"

#include <QGuiApplication>
#include <QScreen>

namespace vornix::sharing {

namespace {
namespace hc = collaboration::hostcontrol;
} // namespace

// The callback uses both members, which is why the panel is declared before the coordinator:
// members are built in declaration order. It also captures this, so the object must stay where it
// was built.
HostSharing::HostSharing(privacy::CaptureExclusion& exclusion, capture::DesktopIconManager& desktopIcons)
    : m_desktopIcons(desktopIcons)
    , m_consentPanel(exclusion)
    , m_consent([this](const std::vector<ControlConsentModelPtr>& models) { m_consentPanel.show(models, m_consent); })
{
}

void HostSharing::connect(session::SessionController& controller, std::function<void()> openPrivacySettings)
{
    // The callbacks below keep this bare pointer, so the controller must remain alive for as long
    // as they can fire.
    session::SessionController* c = &controller;
    m_consent.onAllow = [c](const collaboration::ControlConsentTicket& t) {
        c->controlDesk().answerConsent(hc::Allowed{}, t);
    };
    m_consent.onDeny = [c](const collaboration::ControlConsentTicket& t) {
        c->controlDesk().answerConsent(hc::Denied{}, t);
    };
    m_consent.onTimeout = [c](const collaboration::ControlConsentTicket& t) {
        c->controlDesk().answerConsent(hc::TimedOut{}, t);
    };
    // The share follows its display through changes of the arrangement.
    const auto changed = [c] { c->displayConfigurationChanged(); };
    // m_context is the receiver of the screen connections, so destroying it with this object ends
    // them.
    const auto watchScreen = [this, changed](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, m_context.get(), changed);
    };
    for (QScreen* screen : QGuiApplication::screens()) {
        watchScreen(screen);
    }
    // A screen plugged in later is not in the loop above, so it is watched from here before the
    // change is reported.
    QObject::connect(qApp, &QGuiApplication::screenAdded, m_context.get(), [watchScreen, changed](QScreen* screen) {
        watchScreen(screen);
        changed();
    });
    QObject::connect(qApp, &QGuiApplication::screenRemoved, m_context.get(), changed);

    // Without an app mask the observer below is not created either, so desktop icons then stay as
    // they are during a share. The m_mask test keeps a second call from replacing a running
    // coordinator.
    if (auto* mask = controller.appMask(); mask && !m_mask) {
        m_mask = std::make_unique<AppMaskCoordinator>(*mask, [] { return std::make_unique<MaskBadgeWindow>(); });
        m_mask->onManage = [open = std::move(openPrivacySettings)] {
            platform::Log::print(QStringLiteral("[Session] hidden-apps settings asked for from the badge"));
            open();
        };
        // The share starts and stops with a change of the call's state.
        m_shareObserver.emplace(
            vornixCallStateChanged,
            [this, c](const platform::Notification&) {
                // Other call-state changes arrive here too. Going from false to true starts things
                // once; a further notification while still sharing returns early.
                const bool sharing = c->isSharing();
                if (sharing == m_wasSharing) {
                    return;
                }
                m_wasSharing = sharing;
                if (sharing) {
                    m_mask->start();
                    // The setting is read at the start of a share, so switching it during one
                    // takes effect at the next.
                    if (account::hidesDesktopIconsWhileSharing(platform::UserDefaults::standard())) {
                        m_desktopIcons.hide();
                    }
                } else {
                    m_mask->stop();
                    m_desktopIcons.restore(); // only what this application hid
                }
            },
            platform::NotificationCenter::defaultCenter());
    }
}

} // namespace vornix::sharing
