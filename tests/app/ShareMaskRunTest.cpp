// Two real app processes on a private X server; A shares the real screen while a window of an
// application hidden by default is on it. Every picture B's viewer shows, from its first, leaves
// that window out, while the rest of A's screen shows; A's traced share start marks the capture's
// stages.
#include "support/AppPairFixture.h"

#include "Platform/InputInjector.h"

#include <QImage>

#include "SolidCursor.h" // Xlib's macros last

namespace {

using vornix::test::PanelApp;
using vornix::test::waitUntil;
using vornix::test::XTestWindow;

constexpr uint32_t kMail = 0xFF8000;   // a mail window: hidden by default
constexpr uint32_t kEditor = 0x10C020; // a window that stays in the picture

const QSize kScreen(1920, 1080); // the private X server's screen, as the fixture makes it

// Pixels of a colour near `rgb` after the stream's encoding, in the part of the picture that
// shows `place` of the screen (all of it by default), whatever the scaling.
int pixelsNear(const QImage& picture, uint32_t rgb, const QRect& place = QRect(QPoint(0, 0), kScreen))
{
    const int r = int((rgb >> 16) & 0xFF), g = int((rgb >> 8) & 0xFF), b = int(rgb & 0xFF);
    const double sx = double(picture.width()) / kScreen.width(), sy = double(picture.height()) / kScreen.height();
    const QRect area =
        QRect(int(place.x() * sx), int(place.y() * sy), int(place.width() * sx), int(place.height() * sy))
            .intersected(picture.rect());
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            if (std::abs(qRed(row[x]) - r) < 40 && std::abs(qGreen(row[x]) - g) < 40
                && std::abs(qBlue(row[x]) - b) < 40)
                ++count;
        }
    }
    return count;
}

class ShareMaskRun : public vornix::test::AppPairFixture {
protected:
    // What B's viewer shows now; a null picture when it shows no viewer.
    QImage viewerPicture()
    {
        const QJsonObject answer = b.probe(R"({"op":"grab","id":"viewerVideo"})");
        if (!answer.value(QStringLiteral("ok")).toBool())
            return {};
        QImage picture;
        picture.loadFromData(QByteArray::fromBase64(answer.value(QStringLiteral("png")).toString().toLatin1()), "PNG");
        return picture.convertToFormat(QImage::Format_RGB32);
    }
};

TEST_F(ShareMaskRun, TheViewersFirstPictureAlreadyLeavesTheHiddenApplicationOut)
{
    const QRect mailPlace(1000, 450, 700, 450);
    XTestWindow editor(display(), QRect(100, 500, 700, 450), kEditor, {QStringLiteral("org.example.Editor")});
    XTestWindow mail(display(), mailPlace, kMail, {QStringLiteral("thunderbird")});

    // A traces its share's start: the capture's start marks its stages on its own queue.
    ASSERT_NO_FATAL_FAILURE(launch(a, QStringLiteral("a"), 1, {QStringLiteral("--real-capture")},
                                   {QStringLiteral("VORNIX_FRAME_TRACE=1")}));
    ASSERT_NO_FATAL_FAILURE(launch(b, QStringLiteral("b"), 2));
    ASSERT_NO_FATAL_FAILURE(callBenAndConnect());
    for (PanelApp* app : {&a, &b}) {
        ASSERT_TRUE(waitUntil([&] { return app->output().contains(QStringLiteral("data channels open")); }, 15000))
            << trace();
    }
    ASSERT_TRUE(allAlive());
    // The windows lie above the apps' own, as a user's would.
    mail.raise();
    editor.raise();
    mail.sync();

    ASSERT_TRUE(a.click(QStringLiteral("screenShareButton"))) << trace();
    ASSERT_TRUE(waitUntil([&] { return a.output().contains(QStringLiteral("[E2E] realCaptureStarted")); }, 15000))
        << trace();
    EXPECT_TRUE(hasLine(a, QStringLiteral("[ShareTrace] captureContentRead at="))) << trace();
    EXPECT_TRUE(hasLine(a, QStringLiteral("[ShareTrace] captureLoopLaunched at="))) << trace();
    // From the first picture B shows on, for a few seconds of pictures: the editor shows, the mail
    // window never does.
    int pictures = 0;
    int leaking = 0;
    int mailPixels = 0;
    int editorPixels = 0;
    QImage first;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QImage picture = viewerPicture();
            const int editorHere = picture.isNull() ? 0 : pixelsNear(picture, kEditor);
            if (editorHere == 0 && pictures == 0)
                return false; // no picture of A's screen yet
            if (first.isNull())
                first = picture;
            ++pictures;
            // Only where the window is: the app's own buttons are orange too.
            const int mailHere = pixelsNear(picture, kMail, mailPlace);
            mailPixels += mailHere;
            leaking += mailHere > 0 ? 1 : 0;
            editorPixels = editorHere;
            return pictures >= 40;
        },
        60000))
        << trace();
    EXPECT_GT(pixelsNear(first, kEditor), 0) << "the first picture shows A's screen";
    EXPECT_EQ(leaking, 0) << mailPixels << " pixels of the hidden window in " << pictures << " pictures";
    EXPECT_GT(editorPixels, 0);
    ASSERT_TRUE(allAlive());

    // A's pointer is drawn by B with its look over the editor; over the hidden window its look
    // would tell what the picture hides, so B is sent the plain arrow there instead.
    {
        // Above B's viewer, which opened over them.
        mail.raise();
        editor.raise();
        mail.sync();
        vornix::test::SolidCursor editorLook(display(), editor.id());
        vornix::test::SolidCursor mailLook(display(), mail.id());
        vornix::platform::InjectionSupport support;
        const auto pointer = vornix::platform::systemInputInjector(display(), &support);
        ASSERT_TRUE(pointer) << support.reason.toStdString();
        ASSERT_TRUE(pointer->post(vornix::platform::MousePost{vornix::platform::mousetype::moved, QPointF(400, 700)}));
        EXPECT_TRUE(waitUntil([&] { return vornix::test::magentaTopLeft(b).x() >= 0; }, 20000)) << trace();
        ASSERT_TRUE(pointer->post(vornix::platform::MousePost{vornix::platform::mousetype::moved, QPointF(1300, 700)}));
        EXPECT_TRUE(waitUntil([&] { return vornix::test::magentaTopLeft(b).x() < 0; }, 20000)) << trace();
        for (int i = 0; i < 5; ++i)
            EXPECT_LT(vornix::test::magentaTopLeft(b).x(), 0) << "the hidden window's look reached the viewer";
    }
    ASSERT_TRUE(allAlive());

    ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("stopScreenShareButton")); }, 10000)) << trace();
    ASSERT_TRUE(waitUntil([&] { return b.windowItems(QStringLiteral("viewerWindow")).isEmpty(); }, 15000)) << trace();
    ASSERT_TRUE(allAlive());
}

} // namespace
