/*
 * Paints the avatar from one prepared pixmap with state-dependent layers over it, and turns clicks
 * and drops into callbacks. The pixmap is rebuilt when the person or the cache's revision changes,
 * while hover, upload and drag state only trigger a repaint. A drop goes from the event to a pool
 * thread that reads and checks the bytes, then back through the main queue to onDropped. The
 * widget itself uploads nothing; its owner switches the spinner with setUploading().
 */
#include "VornixAppCore/dashboard/AccountAvatar.h"

#include "Platform/MainQueue.h"
#include "VornixAppCore/avatars/AvatarImageProcessing.h"
#include "VornixAppCore/avatars/AvatarStyle.h"
#include "VornixAppCore/avatars/LetterAvatar.h"
#include "VornixAppCore/dashboard/DashboardColors.h"
#include "VornixAppCore/ui/Symbols.h"
#include "VornixCore/avatars/AvatarSource.h"

#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>

namespace vornix::dashboard {

namespace {

constexpr int kSide = 64;
// A dropped file larger than this is not read.
constexpr qint64 kMaxDroppedBytes = 50 * 1024 * 1024;

// URLs take precedence over raw image data, in the same order as dropEvent() reads them. Only the
// first URL's being a local file is checked, not its type, so a text file passes here and is
// dropped later when it fails to decode.
bool offersImage(const QMimeData* mime)
{
    if (!mime) {
        return false;
    }
    if (mime->hasUrls()) {
        const QList<QUrl> urls = mime->urls();
        return !urls.isEmpty() && urls.first().isLocalFile();
    }
    return mime->hasFormat(QStringLiteral("image/png")) || mime->hasFormat(QStringLiteral("image/jpeg"));
}

} // namespace

AccountAvatar::AccountAvatar(avatars::AvatarSource& cache, QWidget* parent, platform::Clock& clock)
    : QWidget(parent)
    , m_cache(cache)
    , m_spinner(clock)
{
    setObjectName(QStringLiteral("accountAvatar"));
    setFixedSize(kSide, kSide);
    setAcceptDrops(true);
    setToolTip(QStringLiteral("Change photo"));
    setCursor(Qt::PointingHandCursor);
    // The page never downloads its photo; it picks it up when the cache gets it.
    connect(&m_cache, &avatars::AvatarSource::revisionChanged, this, [this] { rebuild(); });
}

void AccountAvatar::setPerson(const std::optional<QUrl>& url, const QString& fullName)
{
    m_url = url;
    m_fullName = fullName;
    rebuild();
}

void AccountAvatar::setUploading(bool uploading)
{
    m_uploading = uploading;
    if (uploading) {
        // A tick only asks for a repaint; paintEvent() reads the current spinner frame itself.
        m_spinner.start(this, [this] { update(); });
    } else {
        m_spinner.stop();
    }
    update();
}

void AccountAvatar::rebuild()
{
    // A null image means the cache has nothing for this URL yet. The letter is drawn until a
    // revision change brings rebuild() back here.
    const QImage picture = m_url ? m_cache.image(*m_url) : QImage();
    m_showsPicture = !picture.isNull();
    if (m_showsPicture) {
        m_pixmap = avatars::pictureAvatarPixmap(picture, kSide);
    } else {
        // Always the blue style here: the account page's own look, not the per-person colours.
        const avatars::AvatarStyle& blue = avatars::AvatarStyle::palette()[3];
        m_pixmap =
            avatars::letterAvatarPixmap(avatars::initialLetter(m_fullName), blue, kSide, {std::nullopt, 24.0 / kSide});
    }
    update();
}

void AccountAvatar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawPixmap(0, 0, m_pixmap);
    const QRectF circle(0, 0, kSide, kSide);
    // The upload layer wins over the hover one, so the pencil does not show while clicks are
    // ignored. The drop ring is separate and can lie over either.
    if (m_uploading) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 102));
        p.drawEllipse(circle);
        // The 16-wide spinner is centred by starting at 32 - 8 = 24; the 18-wide pencil below
        // starts at 32 - 9 = 23.
        ui::paintSpinner(p, QRectF(kSide / 2.0 - 8, kSide / 2.0 - 8, 16, 16), m_spinner.frame(), Qt::white);
    } else if (m_hovered) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 89));
        p.drawEllipse(circle);
        p.drawPixmap(kSide / 2 - 9, kSide / 2 - 9,
                     ui::symbolPixmap(QStringLiteral("pencil"), 18, Qt::white, devicePixelRatioF()));
    }
    if (m_dropTargeted) {
        p.setPen(QPen(colors::emerald500(), 2));
        p.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on its path, so an inset of 1 keeps the whole ring inside
        // the 64 px square.
        p.drawEllipse(circle.adjusted(1, 1, -1, -1));
    }
}

void AccountAvatar::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void AccountAvatar::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

void AccountAvatar::mouseReleaseEvent(QMouseEvent* event)
{
    // A release outside the avatar does not count, so a press can be cancelled by moving off
    // before letting go.
    if (rect().contains(event->position().toPoint()) && !m_uploading && onClick) {
        onClick();
    }
}

void AccountAvatar::dragEnterEvent(QDragEnterEvent* event)
{
    if (offersImage(event->mimeData())) {
        m_dropTargeted = true;
        update();
        // Without this acceptance Qt would not deliver the drop to this widget.
        event->acceptProposedAction();
    }
}

void AccountAvatar::dragLeaveEvent(QDragLeaveEvent*)
{
    m_dropTargeted = false;
    update();
}

void AccountAvatar::dropEvent(QDropEvent* event)
{
    // A drop ends the drag without a leave event, so the ring is cleared here, before any early
    // return.
    m_dropTargeted = false;
    update();
    const QMimeData* mime = event->mimeData();
    if (!offersImage(mime)) {
        return;
    }
    event->acceptProposedAction();
    // Copied out of the mime data now, since that belongs to the event and the worker may run
    // after the event is over.
    QString path;
    QByteArray data;
    QString name;
    if (mime->hasUrls()) {
        // Only the first item counts.
        path = mime->urls().first().toLocalFile();
        name = QFileInfo(path).fileName();
    } else if (mime->hasFormat(QStringLiteral("image/png"))) {
        data = mime->data(QStringLiteral("image/png"));
        name = QStringLiteral("avatar.png");
    } else {
        data = mime->data(QStringLiteral("image/jpeg"));
        name = QStringLiteral("avatar.jpg");
    }
    // Reading and the decode check happen off the main thread; only good bytes come back.
    QThreadPool::globalInstance()->start([self = QPointer<AccountAvatar>(this), path, data, name]() mutable {
        if (!path.isEmpty()) {
            QFile file(path);
            // The size is checked before reading, so an oversized file never fills memory. A
            // failure here ends the drop without a message.
            if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxDroppedBytes) {
                return;
            }
            data = file.readAll();
        }
        // The decoded photo is used only as a test; onDropped gets the original bytes.
        if (!avatars::loadPhoto(data)) {
            return;
        }
        platform::MainQueue::async([self, data, name] {
            // The pointer is tested on the main thread, where widgets are deleted, because the
            // avatar may be gone by the time the worker is done.
            if (self && self->onDropped) {
                self->onDropped(data, name);
            }
        });
    });
}

} // namespace vornix::dashboard
