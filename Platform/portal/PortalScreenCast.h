#pragma once
// The screen-cast portal (org.freedesktop.portal.ScreenCast) as the session's `ScreenCast`: a
// request runs CreateSession, SelectSources (one monitor or one window, the cursor drawn into the
// picture, the grant kept until revoked), Start (the desktop's dialog, unless a kept grant is
// used) and OpenPipeWireRemote, each answered through its Request object, and hands back the
// PipeWire stream. The portal's presence is read once, without waiting, when this is made.
//
// Main thread only. A granted stream keeps the portal's session open until its last copy goes.
#include "Platform/ScreenCast.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace vornix::platform::portal {

class PortalRequest;

class PortalScreenCast final : public QObject, public ScreenCast {
    Q_OBJECT
public:
    explicit PortalScreenCast(QDBusConnection bus, QObject* parent = nullptr);
    ~PortalScreenCast() override;

    bool asksFirst() const override { return true; }
    bool available() const override;
    void request(std::uint64_t request, const ScreenCastAsk& ask, ScreenCastAnswers& answers) override;
    void cancel() override;

private:
    struct Pending;
    void selectSources();
    void startSession();
    void openRemote(uint32_t node, int width, int height, const QString& token);
    void refuse(ScreenCastRefusal::Kind kind, const QString& detail);
    // The step's request is done: it goes on a later turn (it may be the one answering now).
    void stepDone();
    void closeSession(const QString& handle);

    QDBusConnection m_bus;
    std::optional<bool> m_present; // the portal's ScreenCast answered its version (none: not yet known)
    std::unique_ptr<Pending> m_pending;
    QPointer<PortalRequest> m_step;
};

} // namespace vornix::platform::portal
