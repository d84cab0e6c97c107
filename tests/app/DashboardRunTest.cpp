// Two real app processes under a private X server against the development service, driven only
// through the automation probe. Ada opens the dashboard from the application menu, adds Ben by
// address from the Contacts page; Ben, starting afterwards, sees the request as a card in his panel
// and accepts it. Ada changes her display name on the Account page and picks a new photo in its file
// dialog, which the page uploads; Ben's panel follows: the new name on her row, the new picture in
// his avatar cache. Ada removes Ben after the question, and each panel loses the other.
#include "support/AppPairFixture.h"

#include "VornixCore/avatars/AvatarRules.h"

#include <QImage>
#include <QPainter>

namespace {

using vornix::test::waitUntil;

class DashboardRun : public vornix::test::AppPairFixture {
protected:
    QMap<QString, QString> dashboard() { return a.windowItems(QStringLiteral("dashboardWindow")); }

    static std::string describe(const QMap<QString, QString>& items)
    {
        std::string out;
        for (auto it = items.begin(); it != items.end(); ++it)
            out += it.key().toStdString() + "=" + it.value().toStdString() + "\n";
        return out;
    }

    // Selects a tab; the page is made afresh, so it loads again.
    bool selectTab(const char* title)
    {
        return a.click(QStringLiteral("dashboardTab_") + QLatin1String(title))
               && waitUntil([&] { return dashboard().contains(QStringLiteral("dashboardContent_") + title); }, 10000);
    }
};

TEST_F(DashboardRun, AddAcceptRenameNewPhotoAndRemoveAcrossTwoApps)
{
    auto& store = server->store();
    store.disconnect(1, 2);
    ASSERT_NO_FATAL_FAILURE(launch(a, QStringLiteral("a"), 1));
    // Signed in and the profile read (the panel's contact list shows once it is).
    ASSERT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("friendsListView")); }, 30000)) << trace();
    ASSERT_TRUE(allAlive());

    // The application menu's Settings entry opens the dashboard on Account, version row at its foot.
    ASSERT_TRUE(waitUntil(
        [&] {
            a.click(QStringLiteral("settingsMenuItem"));
            return dashboard().contains(QStringLiteral("dashboardContent_Account"));
        },
        30000))
        << trace();
    EXPECT_TRUE(dashboard().contains(QStringLiteral("sidebarVersionRow")));
    ASSERT_TRUE(waitUntil([&] { return dashboard().value(QStringLiteral("accountFirstNameField")) == "Ada"; }, 10000))
        << describe(dashboard()) << trace();
    ASSERT_TRUE(allAlive());

    // Contacts: add Ben by address.
    ASSERT_TRUE(selectTab("Contacts")) << trace();
    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("addContactButton")); }, 10000)) << trace();
    ASSERT_TRUE(waitUntil([&] { return !a.windowItems(QStringLiteral("addContactSheet")).isEmpty(); }, 10000));
    ASSERT_TRUE(a.type(QStringLiteral("addContactEmailField"), QStringLiteral("ben@vornix.test")));
    ASSERT_TRUE(a.click(QStringLiteral("sendRequestButton")));
    qint64 requestId = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& [id, r] : store.contactRequests()) {
                if (r.senderId == 1 && r.recipientEmail == QLatin1String("ben@vornix.test"))
                    requestId = id;
            }
            return requestId != 0;
        },
        15000))
        << trace();
    EXPECT_TRUE(waitUntil([&] { return a.windowItems(QStringLiteral("addContactSheet")).isEmpty(); }, 10000))
        << "the sheet closes after the send";
    EXPECT_TRUE(waitUntil([&] { return dashboard().contains(QStringLiteral("contactRow_%1").arg(requestId)); }, 10000))
        << "pending on Ada's list";
    EXPECT_TRUE(dashboard().contains(QStringLiteral("pendingPill")));
    ASSERT_TRUE(allAlive());

    // Ben starts and finds the request on his panel; he accepts it there.
    ASSERT_NO_FATAL_FAILURE(launch(b, QStringLiteral("b"), 2));
    const QString accept = QStringLiteral("popoverRequestAccept_%1").arg(requestId);
    ASSERT_TRUE(waitUntil([&] { return b.shows(accept); }, 30000)) << trace();
    ASSERT_TRUE(b.click(accept));
    ASSERT_TRUE(waitUntil([&] { return store.account(1)->contacts.count(2) == 1; }, 15000)) << trace();
    // Ada's panel (closed while the dashboard is in front) takes Ben into its list.
    ASSERT_TRUE(
        waitUntil([&] { return a.output().contains(QStringLiteral("allFriends after merge: 1 (Ben Okafor)")); }, 30000))
        << trace();
    ASSERT_TRUE(waitUntil([&] { return !contactRow(b, QStringLiteral("Ada")).isEmpty(); }, 30000)) << trace();
    ASSERT_TRUE(selectTab("Account"));
    ASSERT_TRUE(selectTab("Contacts"));
    EXPECT_TRUE(waitUntil([&] { return dashboard().contains(QStringLiteral("contactRow_2")); }, 10000)) << trace();
    ASSERT_TRUE(allAlive());

    // Ada's new display name reaches Ben's panel.
    ASSERT_TRUE(selectTab("Account"));
    ASSERT_TRUE(waitUntil([&] { return dashboard().value(QStringLiteral("accountFirstNameField")) == "Ada"; }, 10000));
    ASSERT_TRUE(a.type(QStringLiteral("accountDisplayNameField"), QStringLiteral("Ada Lind")));
    ASSERT_TRUE(a.click(QStringLiteral("accountSaveButton")));
    EXPECT_TRUE(waitUntil([&] { return store.account(1)->displayName == QStringLiteral("Ada Lind"); }, 15000))
        << trace();
    EXPECT_TRUE(waitUntil([&] { return !contactRow(b, QStringLiteral("Ada Lind")).isEmpty(); }, 30000)) << trace();
    ASSERT_TRUE(allAlive());

    // A new photo, chosen in the page's file dialog (clicked "later": the dialog's loop would hold
    // the answer) and uploaded by the page: Ben's app fetches the new picture.
    const QString photoPath = scratch.path() + QStringLiteral("/new-photo.jpg");
    {
        QImage image(512, 512, QImage::Format_RGB32);
        image.fill(QColor(30, 90, 200));
        QPainter(&image).fillRect(QRect(156, 156, 200, 200), QColor(250, 200, 40));
        ASSERT_TRUE(image.save(photoPath, "JPEG"));
    }
    ASSERT_TRUE(
        a.probe(R"({"op":"click","id":"accountChangePhotoButton","later":true})").value(QStringLiteral("ok")).toBool())
        << trace();
    ASSERT_TRUE(waitUntil([&] { return !a.windowItems(QStringLiteral("QFileDialog")).isEmpty(); }, 10000)) << trace();
    const QJsonObject choose{{QStringLiteral("op"), QStringLiteral("type")},
                             {QStringLiteral("id"), QStringLiteral("fileNameEdit")},
                             {QStringLiteral("text"), photoPath},
                             {QStringLiteral("submit"), true}};
    ASSERT_TRUE(a.probe(QJsonDocument(choose).toJson(QJsonDocument::Compact)).value(QStringLiteral("ok")).toBool())
        << trace();
    ASSERT_TRUE(waitUntil([&] { return !store.account(1)->avatarURL.isEmpty(); }, 15000)) << trace();
    ASSERT_FALSE(store.account(1)->avatarURL.isEmpty());
    const QString avatarURL = store.account(1)->avatarURL;
    const QString cached = b.root + QStringLiteral("/cache/com.vornix.avatars/")
                           + vornix::avatars::avatarFileName(vornix::avatars::avatarKey(QUrl(avatarURL)));
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(cached); }, 30000)) << cached.toStdString() << "\n" << trace();
    const QImage seen(cached);
    ASSERT_FALSE(seen.isNull());
    EXPECT_EQ(seen.width(), seen.height());
    EXPECT_LE(seen.width(), 256) << "kept at the cache's size, not the upload's";
    ASSERT_TRUE(allAlive());

    // Removing Ben asks first; confirmed, both apps are told and fetch lists without the other.
    // (The panels keep a contact that a fetch no longer names until their next connection, so the
    // fetched lists are what is checked.)
    ASSERT_TRUE(selectTab("Contacts"));
    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("removeContactButton")); }, 10000)) << trace();
    ASSERT_TRUE(waitUntil([&] { return !a.windowItems(QStringLiteral("removeContactAlert")).isEmpty(); }, 10000));
    const qsizetype aBefore = a.output().size();
    const qsizetype bBefore = b.output().size();
    ASSERT_TRUE(a.click(QStringLiteral("removeContactConfirm")));
    ASSERT_TRUE(waitUntil([&] { return store.account(1)->contacts.count(2) == 0; }, 15000)) << trace();
    EXPECT_TRUE(waitUntil(
        [&] { return a.output().mid(aBefore).contains(QStringLiteral("API returned 0 friends: []")); }, 30000))
        << trace();
    EXPECT_TRUE(waitUntil(
        [&] { return b.output().mid(bBefore).contains(QStringLiteral("API returned 0 friends: []")); }, 30000))
        << trace();
    EXPECT_TRUE(waitUntil([&] { return !dashboard().contains(QStringLiteral("contactRow_2")); }, 10000)) << trace();
    ASSERT_TRUE(allAlive());
}

} // namespace
