#pragma once
// The dashboard's one toast: a message with a symbol that leaves by itself 2 s after the latest
// `show`. A newer `show` replaces the message at once and restarts the count. Main thread only.
#include "Platform/Clock.h"

#include <QObject>
#include <QString>

#include <optional>

namespace vornix::dashboard {

class DashboardToast : public QObject {
    Q_OBJECT
public:
    explicit DashboardToast(platform::Clock& clock = platform::Clock::system(), QObject* parent = nullptr);

    // "checkmark.circle.fill" for a success, "exclamationmark.triangle.fill" for a failure.
    void show(const QString& message, const QString& icon);

    const std::optional<QString>& message() const { return m_message; }
    // Kept after the message goes, until the next `show`.
    const std::optional<QString>& icon() const { return m_icon; }

signals:
    void changed();

private:
    platform::Clock& m_clock;
    std::optional<QString> m_message;
    std::optional<QString> m_icon;
    platform::Timer m_dismiss;
};

} // namespace vornix::dashboard
