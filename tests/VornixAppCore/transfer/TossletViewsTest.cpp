// The transfer views offscreen: the prompt's texts and states, the strip, the history list, and
// the panels the managers get. Time is a manual clock.
#include "VornixAppCore/transfer/TossletDropZoneView.h"
#include "VornixAppCore/transfer/TossletHistoryView.h"
#include "VornixAppCore/transfer/TossletProgressView.h"
#include "VornixAppCore/transfer/TossletPromptModel.h"
#include "VornixAppCore/transfer/TossletPromptView.h"
#include "VornixAppCore/transfer/TossletQtViews.h"
#include "VornixAppCore/transfer/TossletTheme.h"

#include "VornixAppCore/ui/Appearance.h"
#include "support/LookCheck.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"
#include "support/ScratchAvatars.h"
#include "support/TestUtil.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTimeZone>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace vornix::transfer;
using vornix::test::ScratchAvatars;
using vornix::test::waitUntil;

namespace {

// What a card's label says, read as the automation probe reads it: by the label's name.
QString labelText(const QWidget& card, const char* name)
{
    // A missing label gives a placeholder with its name, so the comparison fails with a readable
    // text instead of the test crashing on a null pointer.
    const auto* label = card.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
}

bool shown(const QWidget& card, const char* name)
{
    // isHidden() looks at the child's own hidden state, not at whether its window is on screen, so
    // the answer also holds for a card that was never shown. A missing child counts as not shown.
    const auto* child = card.findChild<QWidget*>(QString::fromLatin1(name));
    return child && !child->isHidden();
}

// The file type the prompt's badge names; empty while the badge is hidden.
QPushButton* acceptButton(const QWidget& card)
{
    return card.findChild<QPushButton*>(QStringLiteral("tossletAcceptButton"));
}

QToolButton* revealButton(const QWidget& row)
{
    // Null when the row has no such button. The history test uses this to tell a row without the
    // button from one whose button is hidden until hovered.
    return row.findChild<QToolButton*>(QStringLiteral("tossletRevealButton"));
}

QString extensionText(const QWidget& card)
{
    // The badge's visibility is asked first, so an empty result means no badge is seen, whatever
    // text the label still holds.
    return shown(card, "tossletPromptExtension") ? labelText(card, "tossletPromptExtension") : QString();
}

TossletMessage::Request offerOf(std::vector<TossletFileInfo> files)
{
    // The second field is the name the offer claims for its sender. The tests give the name to
    // show separately, so this text turning up in a title would betray the wrong source.
    return {"ID", "claimed name", std::move(files)};
}

QString jpegBase64(int w, int h)
{
    // Encodes a real picture in memory, so the decoder meets genuine JPEG data of exactly w by h
    // pixels. The single flat colour keeps even the 2000-pixel picture's text short.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 60);
    return QString::fromLatin1(bytes.toBase64());
}

TossletProgress progress(std::int64_t done, std::int64_t total, double speed = 0)
{
    // Fields not set here keep their defaults. The percentage comes from done over total, so 512
    // of 1024 reads as 50%, and leaving out the speed reads as 0 B/s.
    TossletProgress p;
    p.transferId = "ID";
    p.fileName = "report.pdf";
    p.overallBytesSent = done;
    p.overallBytesTotal = total;
    p.speedBytesPerSec = speed;
    return p;
}

TEST(TossletPromptTexts, OneFileSeveralFilesAndNames)
{
    const auto one = TossletPromptTexts::make(
        offerOf({{"quarterly-report-final-version-2.pdf", 1536, "application/pdf", {}}}), "Grace H.");
    EXPECT_EQ(one.title, "Grace H.");
    EXPECT_EQ(one.subtitle, "wants to send you a file");
    // The name has 36 characters and the limit is 28. The extension takes 4 and the ellipsis 1,
    // and the 23 left are split into 15 from the start and 8 from the end of the stem. So the
    // extension stays readable however long the name is cut.
    EXPECT_EQ(one.fileName, QString("quarterly-repor\u2026ersion-2.pdf"));
    EXPECT_EQ(one.fileName.size(), 28);
    EXPECT_EQ(one.sizeLine, QString("1.5 KB \u00b7 PDF document"));
    EXPECT_EQ(one.extension, "PDF");

    const auto three = TossletPromptTexts::make(offerOf({{"a.txt", 1000, "text/plain", {}},
                                                         {"b.png", 1000, "image/png", QString("x")},
                                                         {"c.png", 48, "image/png", QString("y")}}),
                                                "Grace");
    EXPECT_EQ(three.subtitle, "wants to send you 3 files");
    EXPECT_EQ(three.fileName, "a.txt + 2 more");
    // The sizes are added before formatting: 1000 + 1000 + 48 = 2048 bytes, which is 2.0 KB in
    // units of 1024.
    EXPECT_EQ(three.sizeLine, "2.0 KB total");
    // The first file that carries a preview is chosen: a.txt has none, so b.png at index 1 wins
    // over c.png. The choice goes by presence alone, as "x" is no picture and is still picked;
    // decoding happens later, in the view.
    EXPECT_EQ(three.thumbnailIndex, std::optional<std::size_t>(1));
    EXPECT_EQ(TossletPromptTexts::make(offerOf({}), "G").fileName, "Unknown file");

    // A name exactly at the limit is left alone; shortening starts at one character more.
    EXPECT_EQ(truncateMiddle(QString(28, 'x'), 28), QString(28, 'x'));
    EXPECT_EQ(truncateMiddle("abcdefghijklmnopqrstuvwxyz0123456789", 28).size(),
              28); // no extension: 27 around the ellipsis
    // Without an extension the 27 characters beside the ellipsis are split into 18 from the start
    // and 9 from the end.
    EXPECT_TRUE(truncateMiddle("abcdefghijklmnopqrstuvwxyz0123456789", 28).startsWith("abcdefghijklmnopqr\u2026"));
    // The extension with its dot is 28 characters by itself, so the name comes back whole at 29.
    // Callers can't take the limit as a hard maximum length.
    EXPECT_EQ(truncateMiddle("a.verylongextensionnameindeed", 28),
              "a.verylongextensionnameindeed"); // too little room left

    // The declared type decides where it is known, so image/png wins over the name photo.jpg. An
    // unknown or empty type falls back to the name's extension in either case of letters, and with
    // no extension either the kind is just "File".
    EXPECT_EQ(fileKindName("application/x-unknown", "thing.xyz"), "XYZ file");
    EXPECT_EQ(fileKindName("application/octet-stream", "Makefile"), "File");
    EXPECT_EQ(fileKindName("image/png", "photo.jpg"), "PNG image");
    EXPECT_EQ(fileKindName("", "deck.PPTX"), "PowerPoint");

    // The badge's font shrinks as the extension grows: 9 pixels for three letters, 7.5 for four
    // and 6.5 for seven. These values are exact in binary, so comparing the doubles for equality
    // is sound.
    const struct {
        const char* name;
        double pixels;
    } exts[] = {{"a.doc", 9}, {"a.docx", 7.5}, {"a.numbers", 6.5}};
    for (const auto& e : exts) {
        EXPECT_EQ(TossletPromptTexts::make(offerOf({{e.name, 1, "", {}}}), "G").extensionPixelSize, e.pixels) << e.name;
    }
    // 1023 of 1024 is 99.9%, and it is rounded down so that 100% isn't shown while bytes are still
    // due. The speed is 1024 * 1024 bytes, hence 1.0 MB/s.
    EXPECT_EQ(progressStatusText(progress(1023, 1024, 1048576)), QString("99% \u00b7 1.0 MB/s"));
    // A total of zero must give 0% rather than a division by zero.
    EXPECT_EQ(progressStatusText(progress(0, 0)), QString("0% \u00b7 0 B/s"));
}

class PromptTest : public ::testing::Test {
protected:
    // The order matters: view is built from the clock and the avatar cache, and members are
    // destroyed in reverse, so view goes before the things it uses. The tests move time by
    // advancing this same clock.
    vornix::platform::ManualClock clock;
    ScratchAvatars avatars;
    TossletPromptView view{avatars.cache, nullptr, clock};
};

TEST_F(PromptTest, TextsStayReadableAcrossASwitchOfLook)
{
    view.configure(offerOf({{"notes.txt", 5, "text/plain", {}}}), TossletSender{"Ben Okafor", "Ben", {}, {}});
    view.show();
    // Three passes on one living view cover a switch in both directions, so a colour set for one
    // look and not replaced in the other shows up as low contrast.
    for (const bool dark : {true, false, true}) {
        vornix::ui::Appearance::shared().setDark(dark);
        // Lets events posted by the switch reach the widgets before their colours are measured.
        QCoreApplication::processEvents();
        EXPECT_EQ(vornix::test::lowContrastTexts(&view, 3.0), std::vector<std::string>{}) << (dark ? "dark" : "light");
        vornix::test::saveLook(&view, QStringLiteral("transfer-prompt"));
    }
    // The appearance is shared by the whole process, so light is put back for the tests that
    // follow. The checks above are non-fatal and don't skip this line.
    vornix::ui::Appearance::shared().setDark(false);
}

TEST_F(PromptTest, TheOfferCountsDownAndStopsAtZeroWithTheButtonsStillThere)
{
    int accepted = 0;
    view.onAccept = [&] { ++accepted; };
    // Both the file name and the sender's name look like markup. They come from the other side, so
    // the labels must show the characters as they are, not render them.
    view.configure(offerOf({{"<b>bold</b>.txt", 5, "text/plain", {}}}), TossletSender{"<img src=x>", "Eve", {}, {}});
    EXPECT_EQ(labelText(view, "tossletPromptCountdown"), "30s");
    EXPECT_EQ(labelText(view, "tossletPromptTitle"), "<img src=x>");
    for (auto* label : view.findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString(); // never markup
    }
    clock.advance(1.0);
    EXPECT_EQ(labelText(view, "tossletPromptCountdown"), "29s");
    // 30 seconds less 1 and 29 is zero, and further time must not make the text negative. Running
    // out changes nothing else in the view: it stays in the offer state, and a click still reaches
    // onAccept.
    clock.advance(29.0);
    EXPECT_EQ(labelText(view, "tossletPromptCountdown"), "0s");
    clock.advance(5.0);
    EXPECT_EQ(labelText(view, "tossletPromptCountdown"), "0s");
    EXPECT_EQ(view.state(), TossletPromptView::State::offer);
    acceptButton(view)->click();
    EXPECT_EQ(accepted, 1);
}

TEST_F(PromptTest, AcceptedItShowsProgressThenTheOutcomeAndGoesAwayByItself)
{
    QSignalSpy gone(&view, &TossletPromptView::dismissed);
    view.configure(offerOf({{"report.pdf", 1024, "application/pdf", {}}}), TossletSender::unknown());
    view.update(progress(512, 1024)); // ignored before the progress state
    EXPECT_EQ(view.fillFraction(), 0.0);
    view.transitionToProgress();
    // The status has a text of its own until the first update arrives, since the earlier update
    // was dropped and not kept for later.
    EXPECT_EQ(labelText(view, "tossletPromptStatus"), QString("Starting\u2026"));
    EXPECT_TRUE(acceptButton(view)->isHidden());
    view.update(progress(512, 1024, 2048));
    EXPECT_EQ(labelText(view, "tossletPromptStatus"), QString("50% \u00b7 2 KB/s"));
    EXPECT_EQ(view.fillFraction(), 0.5);
    int cancels = 0;
    view.onCancel = [&] { ++cancels; };
    view.cancelButton()->click();
    EXPECT_EQ(cancels, 1);

    // The path is given before the outcome, so that showSuccess() can offer the folder button. Its
    // click hands this same path to onReveal; the view doesn't open the folder itself.
    view.setSavedFilePath("/tmp/report.pdf");
    QStringList revealed;
    view.onReveal = [&](const QString& p) { revealed << p; };
    view.showSuccess();
    EXPECT_EQ(labelText(view, "tossletPromptStatus"), "Transfer complete");
    EXPECT_EQ(view.fillColor(), theme::green());
    EXPECT_TRUE(shown(view, "tossletShowInFolder"));
    view.findChild<QPushButton*>("tossletShowInFolder")->click();
    EXPECT_EQ(revealed, QStringList{"/tmp/report.pdf"});
    // The success text stays for five seconds. Checking at 4.9 and again at 5.0 pins the moment
    // from both sides, without real waiting.
    clock.advance(4.9);
    EXPECT_EQ(gone.count(), 0);
    clock.advance(0.1);
    EXPECT_EQ(gone.count(), 1);
    EXPECT_EQ(view.state(), TossletPromptView::State::gone);
}

TEST_F(PromptTest, FailureAndCancelShowTheirTextAndAnOutcomeBeforeAcceptingDismissesAtOnce)
{
    QSignalSpy gone(&view, &TossletPromptView::dismissed);
    view.configure(offerOf({{"a.bin", 1, "", {}}}), TossletSender::unknown());
    view.transitionToProgress();
    view.showFailure("Out-of-order chunk");
    EXPECT_EQ(labelText(view, "tossletPromptStatus"), "Failed: Out-of-order chunk");
    EXPECT_EQ(view.fillColor(), theme::red());
    auto* status = view.findChild<QLabel*>(QStringLiteral("tossletPromptStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->palette().color(QPalette::WindowText), theme::red()) << "a failure is said in red";
    view.showCancelled(); // two outcomes: the first one due dismisses
    // The red of the earlier failure must not stick to the label when the cancelled text replaces
    // it.
    EXPECT_NE(status->palette().color(QPalette::WindowText), theme::red());
    // Both outcomes have asked for a dismissal by now. One is due within two seconds, and the
    // extra second checks that the other doesn't emit the signal again.
    clock.advance(2.0);
    EXPECT_EQ(gone.count(), 1);
    clock.advance(1.0);
    EXPECT_EQ(gone.count(), 1);

    TossletPromptView fresh(avatars.cache, nullptr, clock);
    QSignalSpy freshGone(&fresh, &TossletPromptView::dismissed);
    fresh.configure(offerOf({{"a.bin", 1, "", {}}}), TossletSender::unknown());
    // The view is still in its offer state, where there is no progress card to turn into an
    // outcome. It is dismissed within the call, with no step of the clock needed.
    fresh.showSuccess();
    EXPECT_EQ(freshGone.count(), 1);
    EXPECT_FALSE(shown(fresh, "tossletShowInFolder"));
}

TEST_F(PromptTest, PreviewsAreStrictJpegsOfSmallPicturesElseTheDocumentIcon)
{
    view.configure(offerOf({{"a.png", 1, "image/png", jpegBase64(120, 90)}}), TossletSender::unknown());
    EXPECT_EQ(extensionText(view), QString()); // the picture instead of the document icon

    TossletPromptView bad(avatars.cache, nullptr, clock);
    // The first file's preview can't be decoded while the second's is good. The view doesn't go on
    // to the second but falls back to the icon, whose badge names the type.
    bad.configure(
        offerOf({{"a.png", 1, "image/png", QString("not*base64")}, {"b.png", 1, "image/png", jpegBase64(10, 10)}}),
        TossletSender::unknown());
    EXPECT_EQ(extensionText(bad), "PNG"); // the document icon: no later preview is tried

    // The cap of 512 pixels is inclusive. One "=" too many is refused as well, because the Base64
    // is checked strictly instead of being read as far as it goes.
    EXPECT_TRUE(TossletPromptView::decodeThumbnail(jpegBase64(512, 10))->width() == 512);
    EXPECT_FALSE(TossletPromptView::decodeThumbnail(jpegBase64(2000, 2000)));
    EXPECT_FALSE(TossletPromptView::decodeThumbnail(jpegBase64(20, 20) + "="));
}

TEST(TossletPromptView, EachRefusedPreviewSaysWhatWasWrong)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(8, 8, QImage::Format_RGB32).save(&buffer, "PNG");
    // The raw bytes are needed for the last case, which cuts the JPEG itself and encodes the rest
    // again. Cutting the Base64 text could fail for bad padding instead. The first 20 bytes still
    // begin like a JPEG but end before its width and height.
    const QByteArray jpeg = QByteArray::fromBase64(jpegBase64(20, 20).toLatin1());
    const struct {
        const char* what;
        QString base64;
        std::string reason;
    } cases[] = {
        {"not Base64", QStringLiteral("not*base64"), "not Base64"},
        {"padding past the end", jpegBase64(20, 20) + "=", "not Base64"},
        {"a PNG", QString::fromLatin1(png.toBase64()), "not a JPEG"},
        {"too wide", jpegBase64(513, 10), "513x10 pixels, over the 512-pixel cap"},
        {"a JPEG cut before its size", QString::fromLatin1(jpeg.left(20).toBase64()), "not a JPEG"},
    };
    for (const auto& c : cases) {
        const auto decoded = TossletPromptView::decodeThumbnail(c.base64);
        // This check is fatal because refusal() makes sense only for a failed decode.
        ASSERT_FALSE(decoded) << c.what;
        EXPECT_EQ(decoded.refusal().path, "thumbnail") << c.what;
        EXPECT_EQ(decoded.refusal().reason, c.reason) << c.what;
    }
}

TEST(TossletProgressStrip, ShowsPercentAndFillAndItsSuccessEndingSparesANewerTransfer)
{
    vornix::platform::ManualClock clock;
    TossletProgressView strip(nullptr, clock);
    strip.resize(300, 32);
    strip.update(progress(512, 1024));
    EXPECT_TRUE(strip.isHidden()); // an update never shows it
    EXPECT_EQ(labelText(strip, "tossletStripFile"), "report.pdf");
    EXPECT_EQ(labelText(strip, "tossletStripStatus"), QString("50% \u00b7 0 B/s"));
    // Half of the strip's 300 pixels. The fill is kept as a fraction, so it follows the strip's
    // width.
    EXPECT_EQ(strip.fillFraction() * strip.width(), 150.0);
    strip.update(progress(0, 0));
    EXPECT_EQ(labelText(strip, "tossletStripStatus"), QString("0% \u00b7 0 B/s"));
    EXPECT_EQ(strip.fillFraction(), 0.0);

    int cancels = 0;
    strip.onCancel = [&] { ++cancels; };
    strip.show();
    strip.cancelButton()->click();
    EXPECT_EQ(cancels, 1);
    strip.showSuccess();
    EXPECT_EQ(labelText(strip, "tossletStripFile"), QString("\u2713  Transfer complete"));
    EXPECT_TRUE(strip.cancelButton()->isHidden());
    strip.show(); // a new transfer starts within the 2.5 s
    // The success ending planned to hide the strip at this moment. show() has to call that off, or
    // the new transfer's strip would vanish while it runs. It also clears the old text and brings
    // the cancel button back.
    clock.advance(2.5);
    EXPECT_FALSE(strip.isHidden());
    EXPECT_FALSE(strip.cancelButton()->isHidden());
    EXPECT_EQ(labelText(strip, "tossletStripFile"), QString());

    strip.showSuccess();
    clock.advance(2.5);
    // With no newer transfer the strip does hide. The test polls for it, as the hiding may finish
    // later than the clock's step, and the fill is back at zero for the next transfer.
    ASSERT_TRUE(waitUntil([&] { return strip.isHidden(); }));
    EXPECT_EQ(strip.fillFraction(), 0.0);
}

TossletTransferRecord record(const QString& id, TossletTransferRecord::Direction direction,
                             TossletTransferRecord::Outcome::Kind outcome, std::int64_t count = 1,
                             std::optional<QString> saved = {})
{
    TossletTransferRecord r;
    r.id = id;
    r.fileName = "a.txt";
    r.fileSize = 1536;
    r.fileCount = count;
    r.direction = direction;
    r.peerName = "Grace";
    // The time is built in the machine's own zone because the row shows local time. This way
    // "09:05" holds wherever the test runs.
    r.timestamp = QDateTime(QDate(2026, 3, 1), QTime(9, 5), QTimeZone::systemTimeZone());
    r.outcome = {outcome,
                 outcome == TossletTransferRecord::Outcome::Kind::failed ? QString("Out-of-order chunk") : QString()};
    r.savedPath = saved;
    return r;
}

TEST(TossletHistory, RowsShowNewestFirstWithTheirTextsAndARevealButtonOnlyForSavedFiles)
{
    using D = TossletTransferRecord::Direction;
    using K = TossletTransferRecord::Outcome::Kind;
    TossletHistoryView history;
    history.resize(360, 220);
    EXPECT_TRUE(shown(history, "tossletHistoryEmpty"));
    EXPECT_TRUE(history.rows().empty());

    const auto failed = TossletHistoryRowTexts::make(record("1", D::sent, K::failed, 3));
    EXPECT_EQ(failed.name, "a.txt + 2 more");
    EXPECT_EQ(failed.detail, "1.5 KB to Grace");
    EXPECT_EQ(failed.badge, "Failed");
    EXPECT_EQ(failed.badgeColor, theme::red());
    EXPECT_EQ(failed.time, "09:05");
    // Revealing needs a saved path, which this record doesn't have. The same goes for a received
    // file whose path was not kept, as the row "mid" shows below.
    EXPECT_FALSE(failed.canReveal);
    const auto done = TossletHistoryRowTexts::make(record("2", D::received, K::completed, 1, QString("/d/a.txt")));
    EXPECT_EQ(done.name, "a.txt");
    EXPECT_EQ(done.detail, "1.5 KB from Grace");
    EXPECT_EQ(done.badge, "Done");
    EXPECT_TRUE(done.canReveal);
    EXPECT_EQ(TossletHistoryRowTexts::make(record("3", D::received, K::declined)).badge, "Declined");
    EXPECT_EQ(TossletHistoryRowTexts::make(record("4", D::received, K::cancelled)).badgeColor, theme::orange());

    QStringList revealed;
    history.onReveal = [&](const QString& p) { revealed << p; };
    // The records go in oldest first and the view turns them round. All three carry the same
    // timestamp, so the order comes from their place in the list and not from their times.
    history.reload({record("old", D::sent, K::completed), record("mid", D::received, K::completed),
                    record("new", D::received, K::completed, 1, QString("/d/new.txt"))});
    EXPECT_FALSE(shown(history, "tossletHistoryEmpty"));
    const auto rows = history.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->record().id, "new");
    EXPECT_EQ(rows[2]->record().id, "old");
    EXPECT_EQ(revealButton(*rows[1]), nullptr);
    EXPECT_EQ(revealButton(*rows[2]), nullptr);
    ASSERT_NE(revealButton(*rows[0]), nullptr);
    EXPECT_TRUE(revealButton(*rows[0])->isHidden());
    // The reveal button exists from the start but is hidden until the pointer is over the row.
    // Sending the enter and leave events by hand replaces a real mouse, which the offscreen test
    // doesn't have.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(rows[0], &enter);
    EXPECT_FALSE(revealButton(*rows[0])->isHidden());
    EXPECT_TRUE(rows[0]->isHovered());
    revealButton(*rows[0])->click();
    EXPECT_EQ(revealed, QStringList{"/d/new.txt"});
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(rows[0], &leave);
    EXPECT_TRUE(revealButton(*rows[0])->isHidden());

    int closes = 0;
    history.onClose = [&] { ++closes; };
    history.findChild<QToolButton*>(QStringLiteral("tossletHistoryClose"))->click();
    EXPECT_EQ(closes, 1);
    // Reloading replaces the rows instead of adding to them, so an empty list brings the empty
    // text back.
    history.reload({});
    EXPECT_TRUE(shown(history, "tossletHistoryEmpty"));
    EXPECT_TRUE(history.rows().empty());
}

TEST(TossletQtViews, PromptPanelsSitInTheirCornerAndForwardTheButtons)
{
    vornix::platform::ManualClock clock;
    ScratchAvatars avatars;
    TossletQtViews views(avatars.cache, TossletQtViews::Placement::hostTopRight, {}, clock);
    QStringList sounds;
    // Replaces the real player, so the test is silent and can check the name it was asked for.
    views.soundPlayer = [&](const QString& n) { sounds << n; };
    auto prompt = views.makePrompt();
    int accepts = 0;
    prompt->onAccept = [&] { ++accepts; };
    prompt->configure(offerOf({{"a.txt", 1, "text/plain", {}}}), TossletSender::unknown());
    prompt->show();
    // makePrompt() returns the role the manager talks to, not the widget, so the view is looked up
    // in its panel. QPointer turns null when the view is deleted, which is how the test sees the
    // panel close.
    QPointer<TossletPromptView> view;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("tossletPanel") && w->isVisible())
            view = w->findChild<TossletPromptView*>();
    }
    ASSERT_TRUE(view);
    QWidget* panel = view->window();
    EXPECT_EQ(panel->size(), QSize(360, 186));
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect's right() is the last column inside the rectangle, and topRight() counts the same way,
    // so the margin is exactly 16 pixels on both edges.
    EXPECT_EQ(panel->geometry().topRight(), QPoint(avail.right() - 16, avail.top() + 16));
    // A prompt that took the focus would catch keys meant for the window the user is typing in.
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    acceptButton(*view)->click();
    EXPECT_EQ(accepts, 1);
    views.playSound("Tink");
    EXPECT_EQ(sounds, QStringList{"Tink"});
    // Dismissing closes the panel; the role outliving it does nothing.
    prompt->dismiss();
    ASSERT_TRUE(waitUntil([&] { return view.isNull(); }));
    prompt->showSuccess();
    prompt.reset();
}

TEST(TossletTheme, SymbolsAreTintedShapesWithCutOutDetails)
{
    const QImage icon = theme::symbol(theme::Symbol::arrowDownCircle, 24, theme::amber()).toImage();
    // QColor::rgb() leaves out the transparency, so this checks the tint alone; how opaque the
    // pixel is gets checked separately.
    EXPECT_EQ(icon.pixelColor(12, 2).rgb(), theme::amber().rgb());
    EXPECT_GT(icon.pixelColor(12, 2).alpha(), 200);  // the ring
    EXPECT_LT(icon.pixelColor(12, 12).alpha(), 100); // the arrow's stroke is cut out
    EXPECT_EQ(icon.pixelColor(0, 0).alpha(), 0);
}

TEST(TossletDropZone, FadesInAndOutAndLetsTheDropThrough)
{
    TossletDropZoneView zone;
    zone.resize(400, 300);
    EXPECT_TRUE(zone.isHidden());
    EXPECT_TRUE(zone.testAttribute(Qt::WA_TransparentForMouseEvents));
    zone.show();
    EXPECT_FALSE(zone.isHidden());
    // The fade runs on real time, not on a manual clock, so the test waits for it to end. Hiding
    // fades as well, and isHidden() is polled for the same reason.
    ASSERT_TRUE(waitUntil([&] { return zone.opacity() == 1.0; }));
    zone.hide();
    ASSERT_TRUE(waitUntil([&] { return zone.isHidden(); }));
    EXPECT_EQ(TossletDropZoneView::labelText(), "Drop to send via Tosslet");
}

} // namespace
