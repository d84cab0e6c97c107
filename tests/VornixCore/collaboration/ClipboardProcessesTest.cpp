// Clipboard content between two processes' clipboards on one X server: each process runs the
// exchange on the real Qt clipboard and is driven over its standard input, one command a line.
#include "VornixCore/collaboration/ClipboardSync.h"

#include "Platform/Clipboard.h"
#include "support/XvfbFixture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

using namespace vornix::collaboration;

namespace {

// ---- the peer process: "write <envelope json>", "read", "fresh?", "quit" ----

TEST(ClipboardPeerProcess, DISABLED_Serve)
{
    // The same board is held here and by the exchange, so it lives as long as either of them.
    auto board = std::shared_ptr<vornix::platform::Clipboard>(vornix::platform::systemClipboard());
    ASSERT_TRUE(board) << "needs a GUI application";
    ClipboardSync sync(board);
    // Bytes that do not yet end in a newline wait here: one read may stop inside a command, or
    // bring several at once.
    QByteArray pending;
    // The answer goes out through write(2), not a stdio buffer, so it reaches the waiting parent
    // at once. The "answer " prefix is what ask() looks for among gtest's own output.
    auto answer = [](const QByteArray& line) {
        const QByteArray out = "answer " + line + '\n';
        [[maybe_unused]] const auto n = ::write(STDOUT_FILENO, out.constData(), size_t(out.size()));
    };
    while (true) {
        // On X11 the process that owns the clipboard serves its content on request. Events must
        // therefore keep running between commands, or the other peer's read would get no reply
        // from this one.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        pollfd pfd{STDIN_FILENO, POLLIN, 0};
        // A timeout returns 0 and an error a negative value; both go round again, so events wait
        // at most about 10 ms for input.
        if (::poll(&pfd, 1, 10) <= 0) {
            continue;
        }
        char buffer[65536];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero means the parent closed its end, so the peer also stops when no "quit" arrives.
        if (n <= 0) {
            return;
        }
        pending.append(buffer, qsizetype(n));
        qsizetype end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.startsWith("write ")) {
                // Base64 keeps the envelope on one line, whatever the JSON holds. mid(6) skips
                // "write ".
                const auto envelope = ClipboardEnvelope::fromJSON(QByteArray::fromBase64(line.mid(6)));
                // Unreadable JSON and an envelope of another kind both give a null pointer here,
                // and are answered "refused" just like a message the exchange turns down.
                const auto* message = envelope ? std::get_if<ClipboardMessage>(&envelope->value) : nullptr;
                answer(message != nullptr && sync.writeRemote(*message) ? "written" : "refused");
            } else if (line == "read") {
                const auto message = sync.readLocal();
                // "nothing" cannot be mistaken for content: envelope JSON begins with {" and its
                // Base64 therefore with "ey".
                answer(message ? ClipboardEnvelope(*message).toJSON().toBase64() : QByteArray("nothing"));
            } else if (line == "fresh?") {
                answer(sync.localPasteboardHasUserContent() ? "yes" : "no");
            } else if (line == "quit") {
                return;
            }
        }
    }
}

// ---- the test ----

class ClipboardPeer {
public:
    explicit ClipboardPeer(const QString& display)
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("VORNIX_TEST_GUI"), QStringLiteral("1"));
        m_process.setProcessEnvironment(env);
        // The peer's stderr passes through to the test's own, which leaves stdout to be read by
        // ask().
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The test binary starts itself. The DISABLED_ prefix keeps the serving loop out of
        // ordinary runs, where it would sit waiting on standard input; these two arguments run
        // that one test alone.
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_also_run_disabled_tests"),
                         QStringLiteral("--gtest_filter=ClipboardPeerProcess.DISABLED_Serve")});
        // A constructor cannot use ASSERT_TRUE, because fatal assertions return from the function
        // with a value.
        EXPECT_TRUE(m_process.waitForStarted());
    }
    ~ClipboardPeer()
    {
        m_process.write("quit\n");
        m_process.closeWriteChannel();
        // A peer that does not leave within 10 seconds is killed, so it cannot outlive the test or
        // hold it up.
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    ClipboardPeer(const ClipboardPeer&) = delete;
    ClipboardPeer& operator=(const ClipboardPeer&) = delete;

    // Sends one command and waits for its answer line (gtest's own output lines are skipped).
    QByteArray ask(const QByteArray& command)
    {
        m_process.write(command + '\n');
        // The 20 seconds cover the whole answer, however many other lines come before it.
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            // Lines already buffered are used up before waiting, since waitForReadyRead reports
            // only new data.
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line.startsWith("answer ")) {
                    return line.mid(7);
                }
            }
            m_process.waitForReadyRead(100);
        }
        // The timeout comes back as an ordinary answer, so a failed comparison prints it; read()
        // turns it into no message.
        return "timed out";
    }

    QByteArray write(const ClipboardMessage& m) { return ask("write " + ClipboardEnvelope(m).toJSON().toBase64()); }
    std::optional<ClipboardMessage> read()
    {
        const QByteArray line = ask("read");
        if (line == "nothing" || line == "timed out") {
            return std::nullopt;
        }
        const auto envelope = ClipboardEnvelope::fromJSON(QByteArray::fromBase64(line));
        if (!envelope) {
            return std::nullopt;
        }
        // std::get throws for any other kind of envelope; the peer's "read" wraps nothing but a
        // ClipboardMessage.
        return std::get<ClipboardMessage>(envelope->value);
    }

private:
    QProcess m_process;
};

QImage imageFromBase64(const QString& base64)
{
    // QImage equality also compares the pixel format, so the decoded picture is brought to the
    // format of the expected one. Data that does not decode stays a null image and compares
    // unequal.
    return QImage::fromData(QByteArray::fromBase64(base64.toLatin1()), "PNG").convertToFormat(QImage::Format_ARGB32);
}

class ClipboardProcesses : public vornix::test::XvfbFixture {};

TEST_F(ClipboardProcesses, TextAndImagesTravelBothWaysAndBadImagesAreRefused)
{
    ClipboardPeer host(display());
    ClipboardPeer viewer(display());

    QImage picture(8, 6, QImage::Format_ARGB32);
    picture.fill(QColor(0, 128, 255, 255));
    // One pixel off the centre differs, so a shifted or mirrored picture would not pass as equal.
    picture.setPixelColor(3, 2, QColor(255, 0, 0, 255));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");

    // The viewer's paste arrives on the host; the host's applications see it.
    ASSERT_EQ(host.write({QStringLiteral("from the viewer ✓"), QString::fromLatin1(png.toBase64()), std::nullopt}),
              "written");
    EXPECT_EQ(host.ask("fresh?"), "no") << "what was just written is not sent back";
    const auto seen = viewer.read();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->text, QStringLiteral("from the viewer ✓"));
    ASSERT_TRUE(seen->imageBase64);
    EXPECT_EQ(imageFromBase64(*seen->imageBase64), picture);

    // And back: the other process writes, the first one reads it as its user's new content.
    ASSERT_EQ(viewer.write({QStringLiteral("from the host"), std::nullopt, std::nullopt}), "written");
    EXPECT_EQ(host.ask("fresh?"), "yes");
    const auto back = host.read();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, QStringLiteral("from the host"));
    // The second write carried no image, so the picture from the first must be gone: a write
    // replaces the clipboard's whole content.
    EXPECT_FALSE(back->imageBase64);

    // A bad image alone is refused and leaves the clipboard as it was.
    EXPECT_EQ(viewer.write({std::nullopt, QString::fromLatin1(QByteArray("not a png").toBase64()), std::nullopt}),
              "refused");
    EXPECT_EQ(host.read()->text, QStringLiteral("from the host"));
}

} // namespace
