/*
 * Assembles the updater from the bundle's feed URL, public key and version, and links it with the
 * delegate in both directions. The updater works on the transport and installer by reference, so
 * this object owns all three and keeps them alive together. User checks go through here so that
 * the delegate's status changes first.
 */
#include "VornixAppCore/shell/UpdaterController.h"

#include "Platform/Bundle.h"
#include "VornixAppCore/shell/UpdateDelegate.h"
#include "VornixCore/update/ArchiveInstaller.h"
#include "VornixCore/update/HttpsUpdateTransport.h"

namespace vornix::shell {

namespace {

// Decoding is strict: one invalid character yields an empty array, which then fails the length
// test in isConfigured().
QByteArray publicKey()
{
    const auto decoded = QByteArray::fromBase64Encoding(platform::Bundle::updatePublicKey().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

} // namespace

bool UpdaterController::isConfigured()
{
    // The 32 is counted in decoded bytes, not in Base64 characters.
    return QUrl(platform::Bundle::updateFeedURL()).scheme() == QLatin1String("https") && publicKey().size() == 32;
}

UpdaterController::UpdaterController(UpdateDelegate& delegate)
    : m_delegate(delegate)
    , m_transport(std::make_unique<update::HttpsUpdateTransport>())
    , m_installer(std::make_unique<update::ArchiveInstaller>(update::ArchiveInstaller::forRunningCopy()))
{
    update::UpdaterSettings settings{QUrl(platform::Bundle::updateFeedURL()), publicKey(),
                                     UpdateDelegate::currentVersion()};
    // The updater is the last member declared, so it is destroyed before the transport and
    // installer it refers to.
    m_updater = std::make_unique<update::Updater>(std::move(settings), *m_transport, *m_installer);
    m_updater->setDelegate(&delegate);
    delegate.setUpdater(m_updater.get());
}

UpdaterController::~UpdaterController()
{
    // The delegate outlives this object, so its pointer is cleared while the updater still exists.
    m_delegate.setUpdater(nullptr);
}

void UpdaterController::checkForUpdates()
{
    m_delegate.setStatus(UpdateStatus::checking());
    m_updater->checkForUpdates();
}

} // namespace vornix::shell
