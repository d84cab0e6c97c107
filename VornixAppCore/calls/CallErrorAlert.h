#pragma once
// The alert for a call that could not start: "Can't Start Call" with the reason the call error
// carried ("Call failed" when it carried none), one "OK" button. It never blocks the event loop;
// a second error while it shows replaces the reason in the same alert.
// Main thread only.
#include "Platform/NotificationCenter.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>

namespace vornix::calls {

class CallErrorAlert {
public:
    static inline const QString title = QStringLiteral("Can't Start Call");
    static inline const QString fallbackMessage = QStringLiteral("Call failed");

    // Shows the alert for every call error posted on `center`.
    explicit CallErrorAlert(platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
    ~CallErrorAlert();
    CallErrorAlert(const CallErrorAlert&) = delete;
    CallErrorAlert& operator=(const CallErrorAlert&) = delete;

    void show(const QString& message);
    // The alert on screen, if any.
    QMessageBox* box() const { return m_box; }

private:
    QPointer<QMessageBox> m_box;
    platform::ScopedObserver m_observer;
};

} // namespace vornix::calls
