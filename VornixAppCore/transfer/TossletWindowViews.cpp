/*
 * Builds a window's transfer views, hands them to the manager as surfaces and places them by hand
 * inside one container. The constructor creates views and manager before it starts to watch the
 * container; from then on a resize or layout request leads to layoutViews(). Files chosen in the
 * picker reach the manager through handleDrop(). Window, container and placed views are held as
 * QPointers and tested before use, because Qt may delete them first.
 */
#include "VornixAppCore/transfer/TossletWindowViews.h"

#include "VornixAppCore/transfer/TossletDropZoneView.h"
#include "VornixAppCore/transfer/TossletHistoryView.h"
#include "VornixAppCore/transfer/TossletProgressView.h"
#include "VornixAppCore/transfer/TossletQtViews.h"

#include "Platform/Paths.h"

#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QWidget>

#include <algorithm>

namespace vornix::transfer {

TossletWindowViews::TossletWindowViews(QWidget* window, QWidget* container,
                                       std::weak_ptr<media::WebRTCClientProtocol> client,
                                       avatars::AvatarSource& avatars, Options options)
    : m_window(window)
    , m_container(container)
{
    // The prompt views, the strip and the manager share this clock, so one passed in must outlive
    // them.
    platform::Clock& clock = options.clock ? *options.clock : platform::Clock::system();
    m_views = std::make_shared<TossletQtViews>(avatars, TossletQtViews::Placement::viewerBottomRight, window, clock);
    // The drop zone first, so the others lie above it.
    m_dropZone = new TossletDropZoneView(container);
    m_strip = new TossletProgressView(container, clock);
    m_history = new TossletHistoryView(container);
    // layoutViews() takes the list's height from this limit, so 0 means closed.
    m_history->setMaximumHeight(0);
    m_history->hide();
    TossletManagerBase::Dependencies deps;
    deps.client = std::move(client);
    deps.views = m_views;
    deps.fileSink = std::move(options.fileSink);
    deps.clock = &clock;
    // A shared copy for the callback, which keeps the prompt views alive as long as the callback
    // exists.
    auto views = m_views;
    m_manager = std::make_unique<TossletManager>(
        std::move(deps), stripSurface(m_strip),
        historySurface(m_history, [views](const QString& path) { views->revealFile(path); }),
        dropZoneSurface(m_dropZone));
    container->installEventFilter(this);
    layoutViews();
}

TossletWindowViews::~TossletWindowViews()
{
    if (m_container) {
        m_container->removeEventFilter(this);
    }
}

// Only watches: the base returns false, so the container still handles the event itself.
// LayoutRequest is how Qt tells a parent that a child's size needs have changed.
bool TossletWindowViews::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_container && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        layoutViews();
    }
    return QObject::eventFilter(watched, event);
}

void TossletWindowViews::layoutViews()
{
    if (!m_container) {
        return;
    }
    const QRect area = m_container->rect();
    if (m_dropZone) {
        m_dropZone->setGeometry(area);
    }
    if (m_strip) {
        m_strip->setGeometry(0, area.height() - TossletProgressView::kHeight, area.width(),
                             TossletProgressView::kHeight);
    }
    if (m_history) {
        // The list's bottom edge stays on the strip's top, so a larger h grows it upwards. The cap
        // also covers an unset maximum, which Qt makes huge.
        const int h = std::min(m_history->maximumHeight(), TossletHistoryView::kOpenHeight);
        m_history->setGeometry(0, area.height() - TossletProgressView::kHeight - h, area.width(), h);
    }
}

void TossletWindowViews::showFilePicker()
{
    if (!m_window) {
        return;
    }
    auto* dialog = new QFileDialog(m_window, QStringLiteral("Choose files to send via Tosslet"));
    dialog->setObjectName(QStringLiteral("tossletFilePicker"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // Where a person keeps files to hand, not the folder the app was started from; and wide
    // enough that the list's name, size and date columns show whole.
    const QString downloads = platform::Paths::downloadsDir();
    dialog->setDirectory(QFileInfo(downloads).isDir() ? downloads : platform::Paths::homeDir());
    // Enlarges only: a dialog of 640 by 500 becomes 760 by 500.
    dialog->resize(std::max(dialog->width(), 760), std::max(dialog->height(), 480));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // open() returns at once, so the choice comes back later, when this object may be gone.
    QPointer<TossletWindowViews> self(this);
    connect(dialog, &QFileDialog::filesSelected, this, [self](const QStringList& files) {
        if (self) {
            self->m_manager->handleDrop(std::vector<QString>(files.begin(), files.end()));
        }
    });
    dialog->open();
}

} // namespace vornix::transfer
