#pragma once
// One call to a desktop portal whose answer comes as its Request object's Response signal. The
// signal is subscribed before the call goes out (at the path the portal will use for our token),
// so an answer that comes before the call's own reply is not missed. Main thread only; a request
// that goes away before its answer drops it.
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>

namespace vornix::platform::portal {

inline constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// The portal's answer codes.
enum class PortalResponse : uint {
    success = 0,
    cancelled = 1, // the user closed or refused the dialog
    other = 2,     // the portal ended it some other way
};

// One stream of a started session (Start's "streams": a(ua{sv}), "size" being (ii)).
struct PortalStream {
    uint32_t node = 0;
    int width = 0; // 0 when the portal did not say
    int height = 0;
};
// The first stream of Start's "streams"; none when it holds none.
std::optional<PortalStream> firstPortalStream(const QVariant& streams);

class PortalRequest : public QObject {
    Q_OBJECT
public:
    // `code` is a PortalResponse, or none when the call itself failed (then `error` says why).
    using Done =
        std::function<void(std::optional<PortalResponse> code, const QVariantMap& results, const QString& error)>;

    // Calls `interface`.`method`(`arguments` + the options with a fresh handle_token) on the
    // portal. `options` are the call's last argument (a{sv}).
    PortalRequest(QDBusConnection bus, const QString& interface, const QString& method, QVariantList arguments,
                  QVariantMap options, Done done, QObject* parent = nullptr);
    ~PortalRequest() override;

    // A fresh token for handle_token and session_handle_token: letters, digits and '_' only.
    static QString freshToken(const char* prefix);

private slots:
    void onResponse(uint code, const QVariantMap& results);

private:
    void finish(std::optional<PortalResponse> code, const QVariantMap& results, const QString& error);

    QDBusConnection m_bus;
    QString m_path;
    Done m_done;
    bool m_subscribed = false;
};

} // namespace vornix::platform::portal
