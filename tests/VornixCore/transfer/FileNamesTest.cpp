// Cleaning of names chosen by the peer, extensions, media types and collision names.
#include "VornixCore/transfer/FileNames.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace vornix::transfer;

namespace {

std::size_t utf8Bytes(const QString& s)
{
    return std::size_t(s.toUtf8().size());
}

TEST(FileNames, CleaningKeepsOnlyAPlainSafeLastComponent)
{
    // An empty out means the name is refused. The rows also fix the order of the steps: the outer
    // white space goes before the path is split, so " a/ b" keeps the space after its slash and
    // gives " b". A NUL is dropped without a trace, while other controls inside the name turn into
    // "_".
    const struct {
        QString in;
        std::optional<QString> out;
    } cases[] = {
        {"  report.pdf \n", QString("report.pdf")},
        {"../../notes.txt", QString("notes.txt")},
        {"../x", QString("x")},
        {"dir\\sub\\a.txt", QString("a.txt")},
        {"..\\..\\evil.sh", QString("evil.sh")},
        {"/etc/passwd", QString("passwd")},
        {"docs/", QString("docs")},
        {QString("ab") + QChar(0) + "c.txt", QString("abc.txt")},
        {" a/ b", QString(" b")},
        // Hostile: nothing usable left.
        {"", std::nullopt},
        {"   ", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"a/..", std::nullopt},
        {"/", std::nullopt},
        {"////", std::nullopt},
        {"\\\\", std::nullopt},
        {QString(3, QChar(0)), std::nullopt},
        {QString("\u00a0\u2028\u3000"), std::nullopt},
        {QString("\u202e"), std::nullopt},
        // Controls inside become "_", so a name cannot start a line of its own in a log.
        {"a\nb.txt", QString("a_b.txt")},
        {"evil\n[E2E] tossletFileReceived peerId=x", QString("evil_[E2E] tossletFileReceived peerId=x")},
        {"esc\x1b[31m.txt", QString("esc_[31m.txt")},
        {"del\x7f.txt", QString("del_.txt")},
        {QString("c1\u0085x.txt"), QString("c1_x.txt")},
        {"tab\tin.txt", QString("tab_in.txt")},
        // Bidirectional overrides cannot disguise an extension.
        {QString("invoice\u202egnp.sh"), QString("invoicegnp.sh")},
        {QString("\u2066a\u2069.txt\u200f"), QString("a.txt")},
        {QString("\u00e9t\u00e9 \u2603.txt"), QString("\u00e9t\u00e9 \u2603.txt")},
    };
    for (const auto& c : cases) {
        // Compares optionals, so a refused name does not pass for an empty string.
        EXPECT_EQ(sanitizedFileName(c.in), c.out) << c.in.toStdString();
    }
}

// Names a hostile sender picks so the saved file hides, escapes the folder or vanishes from view
// become plain visible names with their extension, or nothing.
TEST(FileNames, HostileNamesNeverBecomeHiddenOrSpecial)
{
    // Leading dots go after the split, and only dots: ". bashrc" keeps its space. At the end, dots
    // and white space go together, and before controls are replaced. In ".\n." that leaves
    // nothing; replacing first would have left "_". In the overlong rows, 252 letters and ".gz"
    // make 255 bytes, with ".tar" lost to the cut. In the last row the extension is too long to
    // keep, so the cut at 255 ends on the space, which then goes too, leaving 254.
    const struct {
        QString in;
        std::optional<QString> out;
    } cases[] = {
        {"../../.bashrc", QString("bashrc")},
        {".bashrc", QString("bashrc")},
        {"...hidden.txt", QString("hidden.txt")},
        {"..\\..\\.ssh\\authorized_keys", QString("authorized_keys")},
        {"a/.config", QString("config")},
        {".report.pdf", QString("report.pdf")},
        {"report.pdf.", QString("report.pdf")},
        {"report.pdf . . ", QString("report.pdf")},
        {"name. \u3000", QString("name")},
        {"...", std::nullopt},
        {". .", std::nullopt},
        {".\n.", std::nullopt},
        {"dir/...", std::nullopt},
        {"a/ . ", std::nullopt},
        {".\x01rc", QString("_rc")},
        {". bashrc", QString(" bashrc")},
        // Overlong: cut, keeping the extension, never ending on a dot or a space.
        {"." + QString(300, 'a') + ".tar.gz", QString(252, 'a') + ".gz"},
        {QString(254, 'x') + " .y" + QString(300, 'z'), QString(254, 'x')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizedFileName(c.in), c.out) << c.in.toStdString();
    }
}

TEST(FileNames, LongNamesAreCutToTheLimitKeepingTheExtensionAndWholeCharacters)
{
    // 304 bytes in all, so the stem has to shrink to 251 letters for ".pdf" to fit in 255.
    const QString ascii = QString(300, 'a') + ".pdf";
    const auto cut = sanitizedFileName(ascii);
    ASSERT_TRUE(cut);
    EXPECT_EQ(utf8Bytes(*cut), kMaxFileNameBytes);
    EXPECT_TRUE(cut->endsWith(".pdf"));

    // 300 bytes of two-byte characters: never split inside one.
    const QString wide = QString(150, QChar(0x00e9));
    const auto wideCut = sanitizedFileName(wide);
    ASSERT_TRUE(wideCut);
    EXPECT_LE(utf8Bytes(*wideCut), kMaxFileNameBytes);
    // 127 characters take 254 bytes, and one more would make 256. Bytes cut inside a character
    // would decode to U+FFFD, which the next check looks for in its encoded form.
    EXPECT_EQ(wideCut->size(), 127);
    EXPECT_FALSE(wideCut->toUtf8().contains("\xef\xbf\xbd")); // no replacement character

    // Four-byte characters (surrogate pairs in UTF-16) stay whole.
    QString emoji;
    // 80 characters of 4 bytes make 320. Beside ".png" there is room for 251 bytes, so at most 62
    // whole ones (248 bytes) fit.
    for (int i = 0; i < 80; ++i) {
        emoji += QString::fromUcs4(U"\U0001F600", 1);
    }
    const auto emojiCut = sanitizedFileName(emoji + ".png");
    ASSERT_TRUE(emojiCut);
    EXPECT_LE(utf8Bytes(*emojiCut), kMaxFileNameBytes);
    EXPECT_TRUE(emojiCut->endsWith(".png"));
    // The unit just before ".png". A high surrogate here would be a pair that lost its second
    // half.
    EXPECT_FALSE(emojiCut->at(emojiCut->size() - 5).isHighSurrogate());

    // An extension too long to keep is cut with the rest.
    const auto longExt = sanitizedFileName("a." + QString(300, 'x'));
    ASSERT_TRUE(longExt);
    EXPECT_EQ(utf8Bytes(*longExt), kMaxFileNameBytes);
    EXPECT_TRUE(longExt->startsWith("a."));
}

TEST(FileNames, ExtensionsFollowTheLastDotOfTheName)
{
    // A dot in first place starts no extension, so ".bashrc" is all base, yet "..x" has one
    // because its last dot comes second. A closing dot gives an empty extension and is still
    // removed from the base.
    const struct {
        const char* name;
        const char* ext;
        const char* base;
    } cases[] = {
        {"report.pdf", "pdf", "report"},
        {"archive.tar.gz", "gz", "archive.tar"},
        {".bashrc", "", ".bashrc"},
        {"Makefile", "", "Makefile"},
        {"a.", "", "a"},
        {"..x", "x", "."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pathExtension(c.name), QString(c.ext)) << c.name;
        EXPECT_EQ(deletingPathExtension(c.name), QString(c.base)) << c.name;
    }
}

TEST(FileNames, MediaTypesByExtensionIgnoringCase)
{
    EXPECT_EQ(mimeTypeForName("Photo.JPG"), "image/jpeg");
    EXPECT_EQ(mimeTypeForName("archive.tar.gz"), "application/gzip");
    EXPECT_EQ(mimeTypeForName("a.svg"), "image/svg+xml");
    EXPECT_EQ(mimeTypeForName("main.rs"), "text/x-rust");
    EXPECT_EQ(mimeTypeForName("README"), "application/octet-stream");
    EXPECT_EQ(mimeTypeForName("image.heic"), "application/octet-stream");
    // The leading dot starts no extension here either, so this is a file called ".png" and not an
    // image.
    EXPECT_EQ(mimeTypeForName(".png"), "application/octet-stream");
}

TEST(FileNames, NumberedNamesGoBeforeTheExtensionAndStayWithinTheLimit)
{
    EXPECT_EQ(numberedFileName("report.pdf", 1), "report (1).pdf");
    EXPECT_EQ(numberedFileName("photo.jpg", 2), "photo (2).jpg");
    EXPECT_EQ(numberedFileName("Makefile", 1), "Makefile (1)");
    EXPECT_EQ(numberedFileName("archive.tar.gz", 1), "archive.tar (1).gz");
    EXPECT_EQ(numberedFileName(".bashrc", 3), ".bashrc (3)");

    // 251 letters and ".txt" fill the limit exactly. " (12)" needs 5 bytes more, so the stem gives
    // up 5 letters and the result is again 255 bytes long.
    const QString full = *sanitizedFileName(QString(300, 'b') + ".txt");
    const QString n = numberedFileName(full, 12);
    EXPECT_EQ(utf8Bytes(n), kMaxFileNameBytes);
    EXPECT_TRUE(n.endsWith(" (12).txt"));
    // Passed in without cleaning, so it is still 302 bytes long. The extension cannot be kept
    // whole, so the number goes at the very end and not before the dot.
    const QString noExt = numberedFileName("a." + QString(300, 'x'), 7);
    EXPECT_LE(utf8Bytes(noExt), kMaxFileNameBytes);
    EXPECT_TRUE(noExt.endsWith(" (7)"));
}

} // namespace
