// The account page against the development service: it shows the signed-in profile, tracks edits
// exactly, saves the names where the other account sees them, keeps the edits with the reason when
// the save fails, and uploads a photo only as the re-encoded square (nothing of the file's own text
// leaves), which the other account then sees; bytes that are no picture upload nothing.
#include "DashboardFixture.h"

#include "VornixAppCore/dashboard/AccountTab.h"
#include "VornixCore/api/AuthState.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

using namespace vornix;
using namespace vornix::dashboard;
using vornix::test::waitUntil;

namespace {

class AccountTabTest : public test::DashboardFixture {
protected:
    std::unique_ptr<AccountTab> makeTab()
    {
        auto tab = std::make_unique<AccountTab>(AccountTab::Services{*api, *avatars, toast, center});
        tab->show(); // loads the profile
        return tab;
    }

    QLineEdit* field(AccountTab& tab, const char* name) { return tab.findChild<QLineEdit*>(QLatin1String(name)); }
    // The photo button is off while an upload runs.
    bool changePhotoEnabled(AccountTab& tab)
    {
        const auto* button = tab.findChild<QWidget*>(QStringLiteral("accountChangePhotoButton"));
        return button && button->isEnabled();
    }

    // Ada as her contact Ben's list shows her.
    nlohmann::json adaAsBenSeesHer()
    {
        const auto reply = as(benId(), "GET", QStringLiteral("/api/v1/friends"));
        EXPECT_EQ(reply.status, 200);
        for (const auto& f : reply.json()) {
            if (f.value("email", std::string()) == "ada@vornix.test")
                return f;
        }
        ADD_FAILURE() << "Ada is not in Ben's list: " << reply.body.toStdString();
        return {};
    }

    // A picture with a comment of its own inside the file.
    QByteArray pngWithComment(const QString& comment)
    {
        QImage image(900, 600, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter(&image).fillRect(QRect(300, 0, 300, 600), Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        writer.setText(QStringLiteral("Comment"), comment);
        EXPECT_TRUE(writer.write(image));
        return bytes;
    }
};

} // namespace

TEST_F(AccountTabTest, ShowsTheProfileTracksEditsExactlyAndSavesWhereTheContactSeesIt)
{
    auto tab = makeTab();
    QLineEdit* first = field(*tab, "accountFirstNameField");
    QLineEdit* last = field(*tab, "accountLastNameField");
    QLineEdit* display = field(*tab, "accountDisplayNameField");
    ASSERT_TRUE(first && last && display);
    EXPECT_EQ(first->text(), "Ada");
    EXPECT_EQ(last->text(), "Lindqvist");
    EXPECT_EQ(display->text(), "Ada");
    auto* email = tab->findChild<QLabel*>(QStringLiteral("accountEmailField"));
    ASSERT_NE(email, nullptr) << "the address is shown, never edited";
    EXPECT_EQ(email->text(), "ada@vornix.test");
    auto* save = tab->findChild<QAbstractButton*>(QStringLiteral("accountSaveButton"));
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(tab->hasChanges());
    EXPECT_FALSE(save->isEnabled());

    // Typed and typed back exactly: unchanged. A change of case is a change.
    QTest::keyClicks(first, QStringLiteral("x"));
    EXPECT_TRUE(tab->hasChanges());
    EXPECT_TRUE(save->isEnabled());
    QTest::keyClick(first, Qt::Key_Backspace);
    EXPECT_FALSE(tab->hasChanges());
    display->selectAll();
    QTest::keyClicks(display, QStringLiteral("ada"));
    EXPECT_TRUE(tab->hasChanges());

    int authChanges = 0;
    platform::ScopedObserver watch(
        api::vornixAuthStateChanged, [&](const auto&) { ++authChanges; }, center);
    display->selectAll();
    QTest::keyClicks(display, QStringLiteral("Ada L."));
    last->selectAll();
    QTest::keyClicks(last, QStringLiteral("Lindqvist-Berg"));
    save->click();
    EXPECT_TRUE(tab->isSaving());
    ASSERT_TRUE(waitUntil([&] { return !tab->isSaving(); }, 10000));
    EXPECT_TRUE(tab->findChild<QLabel*>(QStringLiteral("accountSaveMessage"))->isHidden()) << "no message";
    EXPECT_FALSE(tab->hasChanges()) << "saved names are the new reference";
    EXPECT_EQ(toast.message(), "Changes saved");
    EXPECT_EQ(authChanges, 1) << "the rest of the app re-reads the profile";
    EXPECT_EQ(api->currentUser()->lastName, "Lindqvist-Berg");
    EXPECT_EQ(adaAsBenSeesHer().value("name", std::string()), "Ada L.");
}

TEST_F(AccountTabTest, AFailedSaveShowsWhyAndKeepsTheEdits)
{
    auto tab = makeTab();
    QLineEdit* first = field(*tab, "accountFirstNameField");
    first->selectAll();
    QTest::keyClicks(first, QStringLiteral("Adele"));
    server.reset(); // the service is gone
    QCoro::waitFor(tab->saveProfile());
    auto* line = tab->findChild<QLabel*>(QStringLiteral("accountSaveMessage"));
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->isHidden());
    EXPECT_FALSE(line->text().isEmpty());
    EXPECT_EQ(first->text(), "Adele");
    EXPECT_TRUE(tab->hasChanges());
    EXPECT_FALSE(tab->isSaving());
    EXPECT_EQ(toast.message(), std::nullopt);
}

TEST_F(AccountTabTest, APhotoLeavesOnlyAsTheReencodedSquareAndTheContactSeesIt)
{
    auto tab = makeTab();
    const QByteArray original = pngWithComment(QStringLiteral("taken at home, Storgatan 1"));
    ASSERT_TRUE(original.contains("Storgatan"));

    QCoro::waitFor(tab->uploadPhoto(original, QStringLiteral("holiday.png")));
    const devserver::Account& ada = *server->store().account(adaId());
    ASSERT_FALSE(ada.avatarJpeg.isEmpty());
    EXPECT_TRUE(ada.avatarJpeg.startsWith("\xFF\xD8")) << "a JPEG, whatever was picked";
    EXPECT_FALSE(ada.avatarJpeg.contains("Storgatan"));
    QBuffer sent(const_cast<QByteArray*>(&ada.avatarJpeg));
    QImageReader reader(&sent);
    EXPECT_EQ(reader.size(), QSize(512, 512));
    const QImage square = QImage::fromData(ada.avatarJpeg);
    // The middle square of a white | red | white picture: red in the middle, white at the sides.
    EXPECT_GT(QColor(square.pixel(256, 256)).red(), 200);
    EXPECT_LT(QColor(square.pixel(256, 256)).green(), 60);
    EXPECT_GT(QColor(square.pixel(10, 256)).green(), 200);

    ASSERT_TRUE(tab->avatarURL().has_value());
    EXPECT_EQ(tab->avatarURL()->toString(), ada.avatarURL);
    EXPECT_FALSE(avatars->image(*tab->avatarURL()).isNull()) << "shown from the cache without a download";
    EXPECT_EQ(toast.message(), "Photo updated");
    EXPECT_TRUE(changePhotoEnabled(*tab)) << "the upload is over";
    EXPECT_EQ(QString::fromStdString(adaAsBenSeesHer().value("avatar_url", std::string())), ada.avatarURL);
}

TEST_F(AccountTabTest, BytesThatAreNoPictureUploadNothing)
{
    auto tab = makeTab();
    QCoro::waitFor(tab->uploadPhoto(QByteArray("GIF89a but not really"), QStringLiteral("cat.gif")));
    EXPECT_TRUE(server->store().account(adaId())->avatarJpeg.isEmpty());
    EXPECT_TRUE(changePhotoEnabled(*tab)) << "the upload is over";
    EXPECT_EQ(toast.message(), std::nullopt);
    EXPECT_FALSE(tab->avatarURL().has_value());
}

// Opened just after launch, before the restored session's profile has been read: the page fetches
// it and fills in, rather than staying empty (and saving empty names).
TEST_F(AccountTabTest, APageShownBeforeTheProfileArrivesFillsInWhenItDoes)
{
    api::VornixAPI restored(keyring, config(server->baseURL()));
    ASSERT_TRUE(restored.isAuthenticated()) << "the stored token";
    ASSERT_FALSE(restored.currentUser().has_value()) << "no profile read yet";
    AccountTab tab(AccountTab::Services{restored, *avatars, toast, center});
    tab.show();
    QLineEdit* first = field(tab, "accountFirstNameField");
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(waitUntil([&] { return first->text() == QLatin1String("Ada"); }, 10000));
    EXPECT_EQ(field(tab, "accountLastNameField")->text(), "Lindqvist");
    EXPECT_FALSE(tab.hasChanges());
}
