#pragma once
// The host's panel that asks for input control while a peer was granted control of a display that
// cannot take injected input yet: it draws the gate's permission model step by step (ask, waiting,
// still off, granted) and its buttons drive the model. The window floats at the top right of the
// screen, never takes focus from what the user is doing, and is the app's own window (left out of
// the shared picture).
//
// Main thread only.
#include "VornixCore/session/AccessibilityGate.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace vornix::collaboration {

class RemoteControlPermissionView final : public QWidget {
    Q_OBJECT
public:
    RemoteControlPermissionView(session::PermissionModelPtr model, QString appName, QWidget* parent = nullptr);

    // Draws the model's step again.
    void refresh();
    const session::PermissionModelPtr& model() const { return m_model; }

private:
    session::PermissionModelPtr m_model;
    QString m_appName;
    QLabel* m_title;
    QLabel* m_message;
    QLabel* m_waiting;
    QPushButton* m_notNow;
    QPushButton* m_openSettings;
    QPushButton* m_switchedOn;
};

// The process's one prompt window: shown for a model, replaced by the next, closed on dismissal.
class RemoteControlPermissionPanel {
public:
    explicit RemoteControlPermissionPanel(QString appName) : m_appName(std::move(appName)) {}
    ~RemoteControlPermissionPanel();

    void show(const session::PermissionModelPtr& model);
    void tearDown();
    RemoteControlPermissionView* view() const { return m_view; }

private:
    QString m_appName;
    QPointer<RemoteControlPermissionView> m_view;
};

} // namespace vornix::collaboration
