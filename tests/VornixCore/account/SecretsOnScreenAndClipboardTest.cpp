// The set-up address as a QR code a scanner reads back, and secrets on the clipboard marked so
// that clipboard sync with a peer never sends them.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "Platform/Clipboard.h"
#include "VornixCore/account/QrCode.h"
#include "VornixCore/account/SecretClipboard.h"
#include "VornixCore/collaboration/ClipboardSync.h"
#include "support/QtPrinters.h"
#include "support/TestUtil.h"

namespace vornix::test {
namespace {

// Follows two ways an account secret leaves the app. The QR tests encode an address, check the
// picture's geometry and let the external zbarimg decode the saved PNG, so the symbol is judged by
// an independent reader. The clipboard test sends ordinary text and then concealed text through
// one ClipboardSync, so an empty second reading can be put down to the marking.
TEST(QrCode, AScannerReadsTheAddressBackFromTheImage)
{
    const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbar.isEmpty()) {
        GTEST_SKIP() << "zbarimg is not installed (scripts/bootstrap installs zbar-tools)";
    }
    const QString uri =
        QStringLiteral("otpauth://totp/Vornix:ada%40vornix.test?secret=JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI&issuer=Vornix");
    const QImage image = account::qrCodeImage(uri, 8);
    ASSERT_FALSE(image.isNull());
    const auto matrix = account::encodeQrCode(uri);
    ASSERT_TRUE(matrix);
    // The second argument of qrCodeImage is pixels per module: a 21-module symbol would give (21 +
    // 8) * 8 = 232 pixels. The blank border is therefore 32 pixels wide, and (32, 32) is the first
    // pixel of the symbol.
    EXPECT_EQ(image.width(), (matrix->size + 8) * 8); // four blank modules on each side
    EXPECT_EQ(image.pixelColor(0, 0), Qt::white);
    EXPECT_EQ(image.pixelColor(4 * 8, 4 * 8), Qt::black); // the finder pattern's corner, sharp

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qr.png"));
    ASSERT_TRUE(image.save(path));
    QProcess scan;
    scan.start(zbar, {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
    ASSERT_TRUE(scan.waitForFinished(20000));
    EXPECT_EQ(QString::fromUtf8(scan.readAllStandardOutput()).trimmed(), uri);
}

TEST(QrCode, NoSymbolForTextsOutsideAsciiOrEmpty)
{
    EXPECT_FALSE(account::encodeQrCode(QString()));
    EXPECT_FALSE(account::encodeQrCode(QStringLiteral("otpauth://totp/Vornix:jos\u00e9")));
    EXPECT_TRUE(account::qrCodeImage(QStringLiteral("otpauth://totp/Vornix:jos\u00e9")).isNull());
    // The same address with a plain e encodes, so the accent alone caused the refusals above.
    EXPECT_TRUE(account::encodeQrCode(QStringLiteral("otpauth://totp/Vornix:jose")));
}

TEST(SecretClipboard, CopiedCodesReachTheLocalPasteButNeverThePeer)
{
    auto clipboard = std::shared_ptr<platform::Clipboard>(platform::systemClipboard());
    ASSERT_TRUE(clipboard);
    const QStringList codes = {QStringLiteral("11112222"), QStringLiteral("33334444"), QStringLiteral("55556666")};
    const QString text = account::joinedBackupCodes(codes);
    EXPECT_EQ(text, QStringLiteral("11112222\n33334444\n55556666"));
    EXPECT_EQ(account::joinedBackupCodes({}), QString());

    collaboration::ClipboardSync sync(clipboard);
    // An ordinary copy travels: the capture below is not blind.
    QGuiApplication::clipboard()->setText(QStringLiteral("ordinary"));
    ASSERT_TRUE(waitUntil([&] { return clipboard->text() == QStringLiteral("ordinary"); }));
    const auto plain = sync.readLocal();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->text, QStringLiteral("ordinary"));

    // QClipboard takes ownership of the mime data, hence release(); keeping the smart pointer's
    // ownership would delete it twice.
    QGuiApplication::clipboard()->setMimeData(account::concealedText(text).release());
    // Waits until the local side sees the new text; otherwise the empty reading below could come
    // from a clipboard that had not changed yet.
    ASSERT_TRUE(waitUntil([&] { return clipboard->text() == text; }));
    EXPECT_FALSE(sync.readLocal());
}

} // namespace
} // namespace vornix::test
