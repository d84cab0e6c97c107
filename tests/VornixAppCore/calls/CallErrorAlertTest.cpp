// The "Can't Start Call" alert: the reason a call error carries, the fallback, one alert at a time,
// and a call error never waits for the user.
#include "VornixAppCore/calls/CallErrorAlert.h"
#include "VornixCore/callflow/CoreNotifications.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace vornix::calls {
namespace {

QString labelText(QMessageBox* box, const char* name)
{
    auto* label = box->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<none>");
}

TEST(CallErrorAlert, ShowsTheReasonOrCallFailedInOneAlertWithOneButton)
{
    platform::NotificationCenter center;
    CallErrorAlert alert(center);
    EXPECT_EQ(alert.box(), nullptr);

    // Posting returns at once: the alert never runs a loop of its own.
    center.post(vornixCallError, {{QStringLiteral("message"), QStringLiteral("User is offline")}});
    QMessageBox* box = alert.box();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(labelText(box, "callErrorAlertTitle"), QStringLiteral("Can't Start Call"));
    EXPECT_EQ(labelText(box, "callErrorAlertMessage"), QStringLiteral("User is offline"));
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().front()->text(), QStringLiteral("OK"));

    struct Case {
        const char* name;
        QVariantMap userInfo;
        QString shown;
    };
    const Case cases[] = {
        {"no message", {}, QStringLiteral("Call failed")},
        {"a message that is not text", {{QStringLiteral("message"), 42}}, QStringLiteral("Call failed")},
        {"a new reason", {{QStringLiteral("message"), QStringLiteral("Busy")}}, QStringLiteral("Busy")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        center.post(vornixCallError, c.userInfo);
        EXPECT_EQ(alert.box(), box) << "one alert, its reason replaced";
        EXPECT_EQ(labelText(box, "callErrorAlertMessage"), c.shown);
    }

    // OK closes it; the next error opens a new one.
    box->buttons().front()->click();
    EXPECT_FALSE(box->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(alert.box(), nullptr);
    center.post(vornixCallError, {{QStringLiteral("message"), QStringLiteral("Declined")}});
    ASSERT_NE(alert.box(), nullptr);
    EXPECT_TRUE(alert.box()->isVisible());
}

} // namespace
} // namespace vornix::calls
