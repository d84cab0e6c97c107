/*
 * Listens for call errors and shows their reason in a single message box that stays on top. The
 * box is made on demand, reused while it exists and deletes itself when closed, which clears the
 * guarded pointer to it.
 */
#include "VornixAppCore/calls/CallErrorAlert.h"

#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/events/VUru.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace vornix::calls {

CallErrorAlert::CallErrorAlert(platform::NotificationCenter& center)
    : m_observer(
        vornixCallError,
        [this](const platform::Notification& n) {
            // A missing entry gives an invalid variant, whose type is not a string, so it gets the
            // fallback text just like a value of another type.
            const QVariant message = n.userInfo.value(QStringLiteral("message"));
            show(message.typeId() == QMetaType::QString ? message.toString() : fallbackMessage);
        },
        center)
{
}

CallErrorAlert::~CallErrorAlert()
{
    // The box has no parent to delete it. If it has already deleted itself the pointer is null,
    // and deleting null does nothing.
    delete m_box.data();
}

void CallErrorAlert::show(const QString& message)
{
    if (!m_box) {
        m_box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton);
        m_box->setObjectName(QStringLiteral("callErrorAlert"));
        m_box->setAttribute(Qt::WA_DeleteOnClose);
        m_box->setWindowFlag(Qt::WindowStaysOnTopHint);
        auto* ok = m_box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        ok->setObjectName(QStringLiteral("callErrorAlertOK"));
        m_box->setDefaultButton(ok);
    }
    m_box->setInformativeText(message);
    // The texts by name, so the automation probe can read them.
    for (auto* label : m_box->findChildren<QLabel*>()) {
        if (label->objectName() == QLatin1String("qt_msgbox_label")) {
            label->setObjectName(QStringLiteral("callErrorAlertTitle"));
        } else if (label->objectName() == QLatin1String("qt_msgbox_informativelabel")) {
            label->setObjectName(QStringLiteral("callErrorAlertMessage"));
        }
    }
    VUru::log(QStringLiteral("[Call] Can't Start Call: ") + message);
    m_box->show();
    m_box->raise();
    m_box->activateWindow();
}

} // namespace vornix::calls
