#pragma once
// The one model behind the panel: plain mirrors of the contacts, the sign-in state, the server
// connection, the call's make-up and three notices, re-read from a PopoverSource whenever the
// session posts a notification. It starts nothing and writes to no service.
//
// Each routine (a full refresh, the sign-in part, the call part, one notification's field) writes
// its fields and then emits changed() once, so views update in place once per routine.
// Main thread only.
#include "Platform/NotificationCenter.h"
#include "VornixAppCore/panel/PopoverSource.h"
#include "VornixAppCore/panel/PopoverState.h"

#include <QObject>

#include <vector>

namespace vornix::panel {

// The panel itself posts these with the panel as object; the model only listens.
inline const QString vornixMenuPanelDidShow = QStringLiteral("vornixMenuPanelDidShow");
inline const QString vornixMenuPanelDidClose = QStringLiteral("vornixMenuPanelDidClose");

class FriendsListModel final : public QObject {
    Q_OBJECT
public:
    explicit FriendsListModel(PopoverSource& source,
                              platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
                              QObject* parent = nullptr);
    ~FriendsListModel() override;

    const PopoverState& state() const { return m_state; }

    // Re-reads contacts, the missed call, the sign-in state and the call state.
    void refresh();

    // The few writes from outside the model: the panel's quality tick, the missed call's
    // dismissal, the notices clearing themselves, the invitation-link answer.
    void setConnectionQuality(ConnectionQuality quality);
    void clearMissedCall();
    void clearCallErrorMessage();
    void setInviteNotice(std::optional<InviteNotice> notice);

signals:
    void changed();

private:
    void refreshAuthState();
    void refreshCallState();
    void observe(const QString& name, std::function<void(const platform::Notification&)> action);

    PopoverSource& m_source;
    platform::NotificationCenter& m_center;
    PopoverState m_state;
    std::vector<platform::ScopedObserver> m_observers;
};

} // namespace vornix::panel
