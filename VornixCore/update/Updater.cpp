/*
 * Runs an update session as a chain of callbacks: a check fetches the feed, the feed's arrival may
 * start the archive's fetch, and a verified archive becomes an offer that the delegate can
 * install. m_session tells which step is under way and keeps a second fetch from starting beside a
 * running one. Each failure before the offer passes through abort(), which ends the session and
 * tells the delegate.
 */
#include "VornixCore/update/Updater.h"

#include "VornixCore/events/VUru.h"

namespace vornix::update {

// The transport and the installer are held by reference and not owned, so both must outlive the
// updater.
Updater::Updater(UpdaterSettings settings, UpdateTransport& transport, UpdateInstaller& installer, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_transport(transport)
    , m_installer(installer)
{
}

void Updater::checkForUpdateInformation()
{
    startCheck(false);
}

void Updater::checkForUpdates()
{
    startCheck(true);
}

void Updater::startCheck(bool download)
{
    // A held offer does not block a new check. Starting one moves the session on from offered,
    // which already makes the held install block do nothing.
    if (m_session == Session::checking || m_session == Session::downloading)
        return;
    if (m_settings.feedURL.scheme() != QLatin1String("https")) {
        VUru::log(QStringLiteral("[Updater] no https feed configured — updates are off"));
        abort(QStringLiteral("no update feed"));
        return;
    }
    // Set before the fetch, so a transport that calls back at once finds the session in its proper
    // state and its outcome is not overwritten afterwards. The QPointer covers the other case, an
    // answer that comes after the updater is gone.
    m_session = Session::checking;
    QPointer<Updater> self(this);
    m_transport.fetch(m_settings.feedURL, kMaximumFeedBytes,
                      [self, download](std::optional<QByteArray> body, QString error) {
                          if (self)
                              self->feedArrived(std::move(body), error, download);
                      });
}

void Updater::feedArrived(std::optional<QByteArray> body, const QString& error, bool download)
{
    if (!body) {
        VUru::log(QStringLiteral("[Updater] feed not fetched: ") + error);
        abort(error);
        return;
    }
    const auto reading = readSignedFeed(*body, m_settings.publicKey);
    if (!reading) {
        const QString why = QString::fromStdString(reading.refusal().reason);
        VUru::log(QStringLiteral("[Updater] feed refused: ") + why);
        abort(why);
        return;
    }
    const UpdateChoice choice = chooseUpdate(*reading, m_settings.currentVersion);
    for (const QString& refusal : choice.refusals)
        VUru::log(QStringLiteral("[Updater] ") + refusal);
    if (!choice.item) {
        VUru::log(QStringLiteral("[Updater] up to date at ") + m_settings.currentVersion);
        // The session ends before the delegate is told, so the delegate may start another check
        // from inside the callback.
        m_session = Session::none;
        if (m_delegate)
            m_delegate->updaterDidNotFindUpdate();
        return;
    }
    const UpdateItem item = *choice.item;
    VUru::log(QStringLiteral("[Updater] found ") + item.version);
    // The session is still checking during this call, so a check started from it is ignored. The
    // delegate hears of the update even when this copy turns out not to be installable.
    if (m_delegate)
        m_delegate->updaterDidFindValidUpdate(item);
    if (!download) {
        m_session = Session::none;
        return;
    }
    if (!m_installer.canInstall()) {
        VUru::log(QStringLiteral("[Updater] this copy cannot be written by its user — update it through its "
                                 "package manager"));
        m_session = Session::none;
        return;
    }
    m_session = Session::downloading;
    if (m_delegate)
        m_delegate->updaterWillDownloadUpdate(item);
    QPointer<Updater> self(this);
    // The item's own length is the byte limit, already held between 1 and kMaximumArchiveBytes by
    // chooseUpdate(). A longer body thus fails in the transport, and a shorter one at the size
    // check in archiveArrived().
    m_transport.fetch(item.url, item.length, [self, item](std::optional<QByteArray> archive, QString fetchError) {
        if (self)
            self->archiveArrived(item, std::move(archive), fetchError);
    });
}

void Updater::archiveArrived(const UpdateItem& item, std::optional<QByteArray> body, const QString& error)
{
    if (!body) {
        VUru::log(QStringLiteral("[Updater] archive not fetched: ") + error);
        abort(error);
        return;
    }
    if (body->size() != item.length) {
        VUru::log(
            QStringLiteral("[Updater] archive refused: %1 bytes, the feed says %2").arg(body->size()).arg(item.length));
        abort(QStringLiteral("archive length mismatch"));
        return;
    }
    if (!verifySignature(*body, item.signature, m_settings.publicKey)) {
        VUru::log(QStringLiteral("[Updater] archive refused: signature is not valid"));
        abort(QStringLiteral("archive signature is not valid"));
        return;
    }
    VUru::log(QStringLiteral("[Updater] archive of ") + item.version + QStringLiteral(" verified"));
    // State and offer number are set before the delegate is called, because it may run the block
    // at once, inside that call. The block holds the archive's bytes in memory for as long as the
    // delegate keeps it.
    m_session = Session::offered;
    const quint64 offer = ++m_offer;
    QPointer<Updater> self(this);
    const QByteArray archive = *body;
    auto installNow = [self, item, archive, offer] {
        if (self)
            self->install(item, archive, offer);
    };
    if (m_delegate)
        m_delegate->updaterWillInstallUpdateOnQuit(item, std::move(installNow));
}

void Updater::install(const UpdateItem& item, const QByteArray& archive, quint64 offer)
{
    // If offer 1 is held while a new check runs, its block stops on the session state; once that
    // check ends in offer 2, it stops on the number, 1 against 2.
    if (offer != m_offer || m_session != Session::offered) {
        VUru::log(QStringLiteral("[Updater] install of ") + item.version
                  + QStringLiteral(" skipped — no longer offered"));
        return;
    }
    // Both are changed before any outside code runs, so a second run of the block, even from
    // within these calls, is skipped. After a failed install a new check is needed to get another
    // offer.
    m_session = Session::none;
    ++m_offer; // the block runs once
    if (m_delegate)
        m_delegate->updaterWillInstallUpdate(item);
    VUru::log(QStringLiteral("[Updater] installing ") + item.version);
    if (auto error = m_installer.install(archive, item)) {
        VUru::log(QStringLiteral("[Updater] install failed: ") + *error);
        // Called directly rather than through abort(), which would also reset a session the
        // delegate may have started from updaterWillInstallUpdate().
        if (m_delegate)
            m_delegate->updaterDidAbort(*error);
    }
}

void Updater::abort(const QString& error)
{
    m_session = Session::none;
    if (m_delegate)
        m_delegate->updaterDidAbort(error);
}

} // namespace vornix::update
