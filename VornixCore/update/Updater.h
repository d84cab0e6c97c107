#pragma once
// The application's updater: fetches the signed feed, picks a newer build, downloads its archive,
// checks the archive's signature, and offers the install to its delegate, which may run it at once
// or hold it (during a call). It reports through six delegate callbacks on the main thread:
// found a valid update, found none, will download, will install, aborted with an error, and will
// install on quit (with the block that installs). Nothing is unpacked or run before both the feed's
// and the archive's signatures hold. Main thread only.
#include "VornixCore/update/UpdateFeed.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

namespace vornix::update {

class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    virtual void updaterDidFindValidUpdate(const UpdateItem& item) = 0;
    virtual void updaterDidNotFindUpdate() = 0;
    virtual void updaterWillDownloadUpdate(const UpdateItem& item) = 0;
    virtual void updaterWillInstallUpdate(const UpdateItem& item) = 0;
    virtual void updaterDidAbort(const QString& error) = 0;
    // `installNow` installs the offered update; run it once, now or later. Answer true.
    virtual bool updaterWillInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> installNow) = 0;
};

// The network seam: fetches `url` (https only), giving its body, or an error text that never holds
// the URL. A body over `maximumBytes` is an error.
class UpdateTransport {
public:
    using Done = std::function<void(std::optional<QByteArray> body, QString error)>;
    virtual ~UpdateTransport() = default;
    virtual void fetch(const QUrl& url, qint64 maximumBytes, Done done) = 0;
};

// The install seam: whether this copy may update itself, and the install of a verified archive.
class UpdateInstaller {
public:
    virtual ~UpdateInstaller() = default;
    // False for a copy the user cannot write (a package manager's install).
    virtual bool canInstall() const = 0;
    // Unpacks and puts the new copy in place, then starts it; the error text when it failed.
    virtual std::optional<QString> install(const QByteArray& verifiedArchive, const UpdateItem& item) = 0;
};

struct UpdaterSettings {
    QUrl feedURL;
    QByteArray publicKey; // Ed25519, 32 bytes
    QString currentVersion;
};

class Updater : public QObject {
    Q_OBJECT
public:
    Updater(UpdaterSettings settings, UpdateTransport& transport, UpdateInstaller& installer,
            QObject* parent = nullptr);

    void setDelegate(UpdaterDelegate* delegate) { m_delegate = delegate; }
    const UpdaterSettings& settings() const { return m_settings; }

    // Whether a check, download or offered install is under way.
    bool sessionInProgress() const { return m_session != Session::none; }
    // Background check: reports found, not found or aborted; downloads nothing.
    void checkForUpdateInformation();
    // The user's check: a found update that this copy may install is downloaded, verified and
    // offered for install.
    void checkForUpdates();

private:
    enum class Session { none, checking, downloading, offered };

    void startCheck(bool download);
    void feedArrived(std::optional<QByteArray> body, const QString& error, bool download);
    void archiveArrived(const UpdateItem& item, std::optional<QByteArray> body, const QString& error);
    void install(const UpdateItem& item, const QByteArray& archive, quint64 offer);
    void abort(const QString& error);

    UpdaterSettings m_settings;
    UpdateTransport& m_transport;
    UpdateInstaller& m_installer;
    UpdaterDelegate* m_delegate = nullptr;
    Session m_session = Session::none;
    quint64 m_offer = 0; // counts offers; an install block runs only for the latest, once
};

} // namespace vornix::update
