// A viewer window's transfer views with the real manager and engine, offscreen: an offer is
// prompted, accepted with the button, saved and shown complete; a send runs in the strip; the
// history list opens above the strip and closes.
#include "VornixAppCore/transfer/TossletWindowViews.h"
#include "VornixAppCore/transfer/TossletDropZoneView.h"
#include "VornixAppCore/transfer/TossletHistoryView.h"
#include "VornixAppCore/transfer/TossletProgressView.h"
#include "VornixAppCore/transfer/TossletPromptView.h"
#include "VornixAppCore/transfer/TossletQtViews.h"
#include "VornixCore/transfer/ReceivedFileStore.h"

#include "Platform/Clock.h"
#include "Platform/MainQueue.h"
#include "Platform/Paths.h"
#include "support/FakeWebRTCClient.h"
#include "support/QtPrinters.h"
#include "support/ScratchAvatars.h"
#include "support/TestUtil.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <mutex>

using namespace vornix::transfer;
using vornix::test::waitUntil;

namespace {

// What the card says, read by its labels' and buttons' names as the automation probe reads them.
QString labelText(const QWidget& card, const char* name)
{
    const auto* label = card.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
}

// The offer prompt on screen, found in its panel window.
TossletPromptView* promptOnScreen()
{
    // The manager opens the panel by itself and the test gets no pointer to it, so the search goes
    // through the top-level windows. Asking for a visible one skips a panel that is closed but not
    // yet deleted.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("tossletPanel") && w->isVisible()) {
            if (auto* prompt = w->findChild<TossletPromptView*>())
                return prompt;
        }
    }
    return nullptr;
}

bool shown(const QWidget& card, const char* name)
{
    const auto* child = card.findChild<QWidget*>(QString::fromLatin1(name));
    return child && !child->isHidden();
}

class ChannelClient : public vornix::test::FakeWebRTCClient {
public:
    using FakeWebRTCClient::FakeWebRTCClient;
    void sendTossletControlData(const QByteArray& d) override
    {
        // Messages are stored parsed, so a test can compare them with ones built by the same
        // factories. The lock covers a send from another thread while the test reads, and sent()
        // returns a copy so that the caller needn't hold it.
        std::lock_guard lock(mutex);
        controls.push_back(*TossletMessage::fromJSON(d));
    }
    void sendTossletBinaryData(const QByteArray&) override {}
    std::vector<TossletMessage> sent()
    {
        std::lock_guard lock(mutex);
        return controls;
    }
    std::mutex mutex;
    std::vector<TossletMessage> controls;
};

class WindowViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The window and container get their sizes before the views are built, since the strip's
        // place is later checked against this 640 by 400 area.
        window.resize(640, 400);
        container = new QWidget(&window);
        container->setGeometry(0, 0, 640, 400);
        TossletWindowViews::Options o;
        // Received files and the store's ledger go into the temporary folder, so a test run leaves
        // the user's own Downloads alone.
        o.fileSink = std::make_shared<ReceivedFileStore>(scratch.filePath("Downloads"), scratch.filePath("ledger"));
        kit = std::make_unique<TossletWindowViews>(&window, container, client, avatars.cache, o);
        kit->views().soundPlayer = [this](const QString& n) { sounds << n; };
        kit->views().revealer = [this](const QString& p) { revealed << QFileInfo(p).fileName(); };
        kit->manager().onShowToast = [this](const QString& t, double) { toasts << t; };
        kit->manager().onShowToastWithLink = [this](const QString& t, const QString& link, double,
                                                    std::function<void()> action) {
            // Running the action at once plays the part of a user clicking the link. That is why a
            // finished receive also leaves an entry in revealed.
            toasts << t + " | " + link;
            action();
        };
        window.show();
    }
    void TearDown() override
    {
        // The manager is torn down while the views it drives still exist. The kit goes next,
        // before the window and container it was built on, which are members and so outlive this
        // method.
        kit->manager().tearDown();
        kit.reset();
    }

    QTemporaryDir scratch;
    vornix::test::ScratchAvatars avatars;
    QWidget window;
    // Owned by window as its child, so it is not deleted here.
    QWidget* container = nullptr;
    std::shared_ptr<ChannelClient> client = std::make_shared<ChannelClient>("peer-3");
    std::unique_ptr<TossletWindowViews> kit;
    QStringList sounds;
    QStringList toasts;
    QStringList revealed;
};

TEST_F(WindowViewsTest, AnOfferIsPromptedAcceptedSavedAndShownComplete)
{
    // The offer takes the same way as one from the peer, through JSON. The size it declares, 5,
    // has to match the five bytes sent later.
    kit->manager().handleTossletControl(
        *TossletMessage::request({"R", "Mallory", {{"notes.txt", 5, "text/plain", {}}}}).toJSON());
    ASSERT_TRUE(waitUntil([&] { return promptOnScreen() != nullptr; }));
    const QPointer<TossletPromptView> prompt = promptOnScreen();
    EXPECT_EQ(labelText(*prompt, "tossletPromptTitle"), "Someone"); // nobody resolved: never the offer's own claim
    EXPECT_EQ(prompt->window()->size(), QSize(360, 186));
    EXPECT_EQ(sounds, QStringList{"Tink"});
    prompt->findChild<QPushButton*>(QStringLiteral("tossletAcceptButton"))->click();
    // The state changes within the click, with no need to wait, and the accept message has been
    // sent by then too.
    EXPECT_EQ(prompt->state(), TossletPromptView::State::progress);
    EXPECT_EQ(client->sent().back(), TossletMessage::accept("R"));
    // The header for transfer "R" is followed directly by the file's bytes. They must come after
    // the accept and before the complete message, which ends the transfer.
    kit->manager().engine().handleBinaryMessage(TossletChunkHeader("R", 0).toData() + "hello");
    kit->manager().handleTossletControl(*TossletMessage::complete({"R", 0}).toJSON());
    // The prompt goes away by itself after its outcome, so the pointer is tested before it is
    // used.
    ASSERT_TRUE(waitUntil([&] { return prompt && prompt->state() == TossletPromptView::State::outcome; }));
    EXPECT_EQ(labelText(*prompt, "tossletPromptStatus"), "Transfer complete");
    EXPECT_TRUE(shown(*prompt, "tossletShowInFolder"));
    EXPECT_EQ(sounds, (QStringList{"Tink", "Glass"}));
    // The receive is told in two toasts, and the second carries the link. The fixture ran its
    // action, so the file's name is in revealed although nobody clicked the prompt's own folder
    // button.
    EXPECT_EQ(toasts, (QStringList{"Received notes.txt from Someone", "Transfer complete | Show in Folder"}));
    EXPECT_EQ(revealed, QStringList{"notes.txt"});
    QFile saved(scratch.filePath("Downloads/notes.txt"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "hello");
}

TEST_F(WindowViewsTest, ASendRunsInTheStripAndTheHistoryOpensAboveIt)
{
    QFile out(scratch.filePath("out.txt"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("payload");
    // Closing writes out the buffered bytes; without it the manager could read an empty file.
    out.close();
    // The id is made by the manager, and the accept that plays the peer's answer below has to name
    // it.
    const auto id = kit->manager().handleDrop({out.fileName()});
    ASSERT_TRUE(id);
    const auto* strip = window.findChild<TossletProgressView*>(QStringLiteral("tossletProgressStrip"));
    ASSERT_NE(strip, nullptr);
    // The strip takes the full width and the container's last 32 pixels: 400 - 32 = 368.
    EXPECT_EQ(strip->geometry(), QRect(0, 368, 640, 32));
    kit->manager().handleTossletControl(*TossletMessage::accept(*id).toJSON());
    ASSERT_TRUE(waitUntil(
        [&] { return labelText(*strip, "tossletStripFile") == QStringLiteral("\u2713  Transfer complete"); }));
    EXPECT_FALSE(strip->isHidden());
    EXPECT_EQ(toasts, QStringList{"Transfer complete"});

    kit->manager().toggleHistory();
    // The list reaches its full height after a while, so its place is checked only once it is
    // open.
    ASSERT_TRUE(waitUntil([&] { return kit->history()->height() == TossletHistoryView::kOpenHeight; }));
    // QRect's bottom() is the last row inside the rectangle. The strip starts at 368, so 367 means
    // the two touch without overlapping.
    EXPECT_EQ(kit->history()->geometry().bottom(), 367); // just above the strip
    EXPECT_EQ(kit->history()->rows().size(), 1u);
    kit->history()
        ->findChild<QToolButton*>(QStringLiteral("tossletHistoryClose"))
        ->click(); // the list's own close button toggles it
    ASSERT_TRUE(waitUntil([&] { return kit->history()->isHidden(); }));
    kit->manager().toggleHistory(); // the manager saw it closed: its next toggle opens it
    EXPECT_TRUE(waitUntil([&] { return kit->history()->height() == TossletHistoryView::kOpenHeight; }));
}

// "Send File" opens its picker where a person keeps files (Downloads, or the home folder without
// one), never in the folder the app was started from, and wide enough for the list's columns.
TEST_F(WindowViewsTest, TheFilePickerOpensInDownloadsOrHome)
{
    // The call returns while the picker is still open. It can then be found by name and examined.
    kit->showFilePicker();
    auto* dialog = window.findChild<QFileDialog*>(QStringLiteral("tossletFilePicker"));
    ASSERT_NE(dialog, nullptr);
    const QString downloads = vornix::platform::Paths::downloadsDir();
    // The expected folder is worked out on the machine, as an account running the tests may have
    // no Downloads folder. Both sides are then made absolute before they are compared.
    const QString expected = QFileInfo(downloads).isDir() ? downloads : vornix::platform::Paths::homeDir();
    EXPECT_EQ(dialog->directory().absolutePath(), QDir(expected).absolutePath());
    EXPECT_GE(dialog->width(), 760);
    // Closes the picker without a choice, so no send is started.
    dialog->reject();
}

} // namespace
