/*
 * Builds the About window and the Acknowledgements window on demand. Each show method first looks
 * at its QPointer: an open window is only brought forward, otherwise a new one is built,
 * remembered, centred and shown. Closing deletes the window, which empties the QPointer, so the
 * next call builds afresh. The version comes from the application bundle and the acknowledgements
 * from the first resource folder that has the file.
 */
#include "VornixAppCore/shell/AboutWindowController.h"

#include "Platform/Bundle.h"
#include "VornixAppCore/shell/BuildVariant.h"
#include "VornixAppCore/ui/PanelButton.h"
#include "VornixAppCore/ui/Theme.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace vornix::shell {

namespace {

const QString kNotFound = QStringLiteral("Acknowledgements file not found.");

void centre(QWidget* window)
{
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // The frame geometry is used because move() also places the frame's corner, not the
        // content's. Without a primary screen the window stays where it is.
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

// Showing comes first, since raising and activating act on a shown window. With activate false the
// window is put on top but keyboard focus is not asked for.
void bringForward(QWidget* window, bool activate)
{
    window->show();
    window->raise();
    if (activate)
        window->activateWindow();
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setAlignment(Qt::AlignHCenter);
    l->setWordWrap(true);
    // The palette is changed on a copy and set back, so the colour applies to this label and the
    // other palette roles stay as they were.
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, color);
    l->setPalette(palette);
    return l;
}

} // namespace

AboutWindowController::AboutWindowController(QStringList resourceFolders)
    : m_resourceFolders(std::move(resourceFolders))
{
}

QStringList AboutWindowController::defaultResourceFolders()
{
    // Empty parts are dropped, so "a::b" gives "a" and "b". An empty folder would otherwise turn
    // into a lookup of "/Acknowledgements.txt" at the root of the file system.
    return QString::fromUtf8(VORNIX_RESOURCES_DIRS).split(u':', Qt::SkipEmptyParts);
}

QString AboutWindowController::versionString(const QString& shortVersion, const QString& buildNumber)
{
    // Each value falls back on its own: an empty version with build 318 gives "Version ? (318)".
    return QStringLiteral("Version ") + (shortVersion.isEmpty() ? QStringLiteral("?") : shortVersion)
           + QStringLiteral(" (") + (buildNumber.isEmpty() ? QStringLiteral("?") : buildNumber) + u')';
}

QString AboutWindowController::versionString()
{
    return versionString(platform::Bundle::shortVersion(), platform::Bundle::buildNumber());
}

QString AboutWindowController::copyrightString()
{
    return QStringLiteral("\u00A9 2026 The Vornix Authors.\nAll rights reserved.");
}

// The first folder that has the file decides. If that file can't be opened or decoded, the message
// is returned and later folders are not tried; only a missing file moves the search on.
QString AboutWindowController::loadAcknowledgementsText() const
{
    for (const QString& folder : m_resourceFolders) {
        QFile file(folder + QStringLiteral("/Acknowledgements.txt"));
        if (!file.exists())
            continue;
        if (!file.open(QIODevice::ReadOnly))
            return kNotFound;
        const QByteArray bytes = file.readAll();
        // The encoding from a byte-order mark, else UTF-8.
        auto encoding = QStringConverter::encodingForData(bytes);
        QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
        const QString text = decoder(bytes);
        // The error state is read after the conversion to QString, as the decoder notes bad bytes
        // while it converts. One invalid sequence gives the message instead of partly garbled
        // text.
        return decoder.hasError() ? kNotFound : text;
    }
    return kNotFound;
}

void AboutWindowController::showAbout()
{
    if (m_window) {
        bringForward(m_window, true);
        return;
    }
    auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("aboutWindow"));
    window->setWindowTitle(QStringLiteral("About ") + DevBuild::appDisplayName());
    // The fixed width of 300 less the side margins of 40 each leaves 220 pixels for the labels,
    // which wrap within it.
    window->setFixedSize(300, 260);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(40, 24, 40, 20);
    layout->setSpacing(8);

    auto* icon = new QLabel(window);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setAlignment(Qt::AlignHCenter);
    icon->setPixmap(QApplication::windowIcon().pixmap(80, 80));
    // Keeps the place for the icon at 80 even when the application's icon is smaller or not set,
    // so the lines below don't move.
    icon->setFixedHeight(80);
    layout->addWidget(icon);
    QLabel* name =
        label(DevBuild::appDisplayName(), ui::theme::font(18, QFont::Bold), ui::theme::textPrimary(), window);
    name->setObjectName(QStringLiteral("aboutName"));
    layout->addWidget(name);
    QLabel* version = label(versionString(), ui::theme::font(12), ui::theme::textSecondary(), window);
    version->setObjectName(QStringLiteral("aboutVersion"));
    layout->addWidget(version);
    QLabel* copyright = label(copyrightString(), ui::theme::font(10), ui::theme::textSecondary(), window);
    copyright->setObjectName(QStringLiteral("aboutCopyright"));
    layout->addWidget(copyright);
    layout->addSpacing(4);
    auto* acknowledgements = new ui::PanelButton(QStringLiteral("Acknowledgements"), ui::ButtonKind::plain, window);
    acknowledgements->setObjectName(QStringLiteral("aboutAcknowledgements"));
    // The window is the connection's context, so the connection ends with it. The lambda calls
    // into the controller, which therefore has to outlive an open About window.
    QObject::connect(acknowledgements, &QPushButton::clicked, window, [this] { showAcknowledgements(); });
    layout->addWidget(acknowledgements, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    m_window = window;
    centre(window);
    bringForward(window, true);
}

void AboutWindowController::showAcknowledgements()
{
    if (m_acknowledgementsWindow) {
        // Unlike the About window, this one does not ask for activation, neither here nor when it
        // is first shown.
        bringForward(m_acknowledgementsWindow, false);
        return;
    }
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("acknowledgementsWindow"));
    window->setWindowTitle(QStringLiteral("Acknowledgements"));
    window->resize(520, 440);
    window->setMinimumSize(360, 300);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QPlainTextEdit(window);
    text->setObjectName(QStringLiteral("acknowledgementsText"));
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFont(ui::theme::monospaced(11));
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->document()->setDocumentMargin(20);
    // Read again each time the window is built. Plain text keeps any markup in the file visible as
    // written instead of rendering it.
    text->setPlainText(loadAcknowledgementsText());
    layout->addWidget(text);

    m_acknowledgementsWindow = window;
    centre(window);
    bringForward(window, false);
}

} // namespace vornix::shell
