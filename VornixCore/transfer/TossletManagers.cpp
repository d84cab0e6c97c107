/*
 * Turns the transfer engine's reports into prompts, strips, sounds and toasts, and the user's
 * clicks into engine calls. Control bytes enter through handleTossletControl; reports come back
 * through the callbacks wired in the base constructor, which pick the prompt or the strip by
 * comparing transfer ids. That logic is shared: the host and viewer classes differ in how they
 * supply a strip and in a Texts value whose delays and flags steer the branches. Callbacks that
 * capture the manager check m_alive before touching it, so they may fire late without harm.
 */
#include "VornixCore/transfer/TossletManagers.h"

#include "Platform/Log.h"
#include "Platform/PartFile.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/peer/PeerIdentity.h"
#include "VornixCore/transfer/ReceivedFileStore.h"
#include "VornixCore/transfer/TossletThumbnail.h"

#include <QObject>

#include <utility>

namespace vornix::transfer {

using platform::Log;

namespace {

const QString kShowInFolder = QStringLiteral("Show in Folder");

} // namespace

// ---- Shared ----

TossletManagerBase::TossletManagerBase(Dependencies deps, Texts texts)
    : m_views(std::move(deps.views))
    , m_client(deps.client)
    , m_adapter(std::make_shared<TossletChannelAdapter>(deps.client))
    , m_clock(deps.clock ? *deps.clock : platform::Clock::system())
    , m_context(new QObject)
    , m_texts(std::move(texts))
{
    TossletTransferEngine::Options o;
    // The engine gets the address of the same clock this manager schedules with, so a clock passed
    // in by the caller has to outlive both of them.
    o.clock = &m_clock;
    o.fileSink = deps.fileSink ? std::move(deps.fileSink)
                               : std::make_shared<ReceivedFileStore>(ReceivedFileStore::defaultFolder(),
                                                                     ReceivedFileStore::defaultLedger());
    // Either function being set keeps the caller's thumbnails as a whole: with only fromFile
    // given, fromData stays empty and is not filled in from the default maker.
    o.thumbnails =
        deps.thumbnails.fromFile || deps.thumbnails.fromData ? std::move(deps.thumbnails) : TossletThumbnail::maker();
    m_engine = TossletTransferEngine::create(std::move(o));
    m_engine->setChannelSender(m_adapter);

    // The engine may outlive this manager in someone's hands: every callback checks first.
    std::weak_ptr<bool> alive = m_alive;
    // Wraps a handler so that it does nothing once the manager is done. Two tests are needed: the
    // lock fails after the flag's owner is destroyed, while the flag's value also covers the time
    // after tearDown, when the manager still exists.
    auto guarded = [alive](auto fn) {
        return [alive, fn](auto&&... args) {
            if (const auto a = alive.lock(); a && *a) {
                fn(std::forward<decltype(args)>(args)...);
            }
        };
    };
    m_engine->onIncomingRequest = guarded([this](const TossletMessage::Request& offer) { showPrompt(offer); });
    m_engine->onProgress = guarded([this](const TossletProgress& p) { handleProgress(p); });
    m_engine->onStateChanged =
        guarded([this](const QString& id, const TossletTransferState& s) { handleState(id, s); });
    m_engine->onFileReceived = guarded([this](const QString& id, std::int64_t, const QString& name,
                                              const QString& path) { handleFileReceived(id, name, path); });
    m_engine->onTransferComplete = guarded([this](const QString& id) { handleComplete(id); });
    m_engine->onHistoryChanged = guarded([this] { onHistoryChanged(); });
}

// The flag drops first, so a callback that fires while members are being destroyed is ignored.
// Deleting m_context then cancels the delayed work posted with it.
TossletManagerBase::~TossletManagerBase()
{
    *m_alive = false;
    delete m_context;
}

void TossletManagerBase::handleTossletControl(const QByteArray& data)
{
    routeTossletControl(*m_engine, data);
}

void TossletManagerBase::showToast(const QString& message, double seconds)
{
    if (onShowToast) {
        onShowToast(message, seconds);
    }
}

QString TossletManagerBase::peerIdText() const
{
    const auto client = m_client.lock();
    return client ? client->peerId().rawValue : QStringLiteral("nil");
}

// A transfer counts as a receive once showPrompt has recorded its sender's name; an id without an
// entry is treated as one of our own sends.
bool TossletManagerBase::isReceive(const QString& id) const
{
    return m_senderNameForTransfer.contains(id);
}

// Clears the prompt and its id together, because the handlers compare the id only while a prompt
// exists. Calling it with no prompt showing is harmless.
void TossletManagerBase::dismissPrompt()
{
    if (m_prompt) {
        m_prompt->dismiss();
    }
    m_prompt.reset();
    m_promptTransferId.reset();
}

bool TossletManagerBase::refusesOfferWhilePromptIsNew(const TossletMessage::Request& offer)
{
    const auto now = m_clock.monotonicNow();
    // An accepted prompt no longer counts as waiting, so a new offer may replace it at once, even
    // within the interval.
    const bool promptWaits = m_prompt && m_promptShownAt && m_promptTransferId && !m_promptAnswered;
    if (!promptWaits || now - *m_promptShownAt >= platform::fromSeconds(kPromptReplaceInterval)) {
        return false;
    }
    // A burst of offers builds one prompt: the rest are declined, the first at once with a line
    // and the others summed up in one line once the burst is over.
    m_engine->declineTransfer(offer.id);
    // Example: a prompt appears at 0 s and offers follow at 0.2, 0.3 and 0.4 s. The first of them
    // logs a line and schedules the summary for 1.2 s; by then the count is 3, so the summary
    // reports 2 more. With a single declined offer the remainder is 0 and no summary is written.
    if (m_burstDeclined++ == 0) {
        Log::print(
            QStringLiteral("[Tosslet] Declined an offer from %1: another offer's prompt was shown under %2 s ago")
                .arg(peerIdText())
                .arg(kPromptReplaceInterval));
        std::weak_ptr<bool> alive = m_alive;
        m_clock.post(
            platform::fromSeconds(kPromptReplaceInterval),
            [this, alive] {
                if (const auto a = alive.lock(); !a || !*a) {
                    return;
                }
                // The exchange resets the count to 0 even when nothing is printed, so the next
                // declined offer starts a new burst with its own line and timer.
                if (const int more = std::exchange(m_burstDeclined, 0) - 1; more > 0) {
                    Log::print(QStringLiteral("[Tosslet] Declined %1 more offers from %2 while a prompt was new")
                                   .arg(more)
                                   .arg(peerIdText()));
                }
            },
            m_context);
    }
    return true;
}

void TossletManagerBase::showPrompt(const TossletMessage::Request& offer)
{
    if (refusesOfferWhilePromptIsNew(offer)) {
        return;
    }
    dismissPrompt(); // its offer is left to the engine's own expiry
    // The name comes from resolveSender, which needs a client that still exists; if either is
    // missing, the unknown sender stands in for it.
    std::optional<TossletSender> sender;
    if (const auto client = m_client.lock(); client && resolveSender) {
        sender = resolveSender(*client);
    }
    const TossletSender who = sender.value_or(TossletSender::unknown());
    // Recorded before the prompt is made, so isReceive holds for this offer even when the factory
    // returns no prompt and the function leaves early.
    m_senderNameForTransfer.insert(offer.id, who.name);
    m_engine->setPeerName(who.name); // what the history shows, rather than the offer's own claim
    if (m_texts.e2eMarkers) {
        VUru::log(QStringLiteral("[E2E] tossletPromptShown peerId=") + peerIdText());
    }
    m_views->playSound(QStringLiteral("Tink"));
    auto prompt = m_views->makePrompt();
    if (!prompt) {
        return;
    }
    prompt->configure(offer, who);
    const QString id = offer.id;
    std::weak_ptr<bool> alive = m_alive;
    // The prompt stores these callbacks itself, so capturing it by shared pointer would form a
    // cycle and it would never be freed.
    std::weak_ptr<TossletPromptSurface> weakPrompt = prompt;
    prompt->onAccept = [this, alive, weakPrompt, id] {
        if (const auto a = alive.lock(); a && *a) {
            // Only the prompt now showing may set the answered flag. A click on an older,
            // displaced prompt still accepts its own offer but must not mark the newer one as
            // answered.
            if (m_prompt && m_prompt == weakPrompt.lock()) {
                m_promptAnswered = true;
            }
            m_engine->acceptTransfer(id);
        }
        if (const auto p = weakPrompt.lock()) {
            p->transitionToProgress();
        }
    };
    prompt->onDecline = [this, alive, weakPrompt, id] {
        if (const auto a = alive.lock(); !a || !*a) {
            return;
        }
        m_engine->declineTransfer(id);
        // The decline call may already have led to this prompt being dismissed, or another may
        // have taken its place; comparing the pointers keeps a different offer's prompt on screen.
        if (m_prompt && m_prompt == weakPrompt.lock()) {
            dismissPrompt();
        }
    };
    prompt->onCancel = [this, alive, id] {
        if (const auto a = alive.lock(); a && *a) {
            m_engine->cancelReceive(id); // this prompt's own transfer, never another one
        }
    };
    prompt->show();
    m_prompt = prompt;
    m_promptTransferId = id;
    // Taken from the monotonic clock, so a change of the system's time cannot stretch or cut short
    // the period in which newer offers are declined.
    m_promptShownAt = m_clock.monotonicNow();
    m_promptAnswered = false;
}

// The prompt has first claim on progress for its own transfer; anything else goes to the strip,
// which then takes over that id. On the host this call may create the strip.
void TossletManagerBase::handleProgress(const TossletProgress& progress)
{
    if (m_prompt && m_promptTransferId == progress.transferId) {
        m_prompt->update(progress);
        return;
    }
    if (const auto strip = stripForProgress()) {
        m_stripTransferId = progress.transferId;
        strip->update(progress);
    }
}

// The task holds the prompt strongly, so that very prompt is dismissed even if a newer one has
// replaced it by then. The manager's members are cleared only when they still refer to it.
void TossletManagerBase::dismissLater(const std::shared_ptr<TossletPromptSurface>& prompt, double seconds)
{
    std::weak_ptr<bool> alive = m_alive;
    m_clock.post(
        platform::fromSeconds(seconds),
        [this, alive, prompt] {
            prompt->dismiss();
            if (const auto a = alive.lock(); a && *a && m_prompt == prompt) {
                m_prompt.reset();
                m_promptTransferId.reset();
            }
        },
        m_context);
}

void TossletManagerBase::handleState(const QString& id, const TossletTransferState& state)
{
    // Both answers are taken before anything is dismissed, since dismissing clears the stored ids.
    // The declined case still needs promptIsFor for its toast after dismissPrompt has run.
    const bool promptIsFor = m_prompt && m_promptTransferId == id;
    const bool stripIsFor = m_stripTransferId == id;
    using K = TossletTransferState::Kind;
    switch (state.kind) {
    // Nothing to show here: a new offer reaches showPrompt and a finished transfer reaches
    // handleComplete, each through its own engine callback.
    case K::pendingAccept:
    case K::incomingRequest:
    case K::completed: return;
    case K::transferring:
        // The viewer's own sends show in the strip; a receive shows in its prompt.
        if (m_texts.toastsStates && !promptIsFor && !isReceive(id)) {
            if (const auto strip = stripForProgress()) {
                m_stripTransferId = id;
                strip->show();
            }
        }
        return;
    case K::cancelled:
    case K::failed:
        if (promptIsFor) {
            if (state.kind == K::cancelled) {
                m_prompt->showCancelled();
            } else {
                m_prompt->showFailure(state.reason);
            }
            // The host's delay of 2.5 s leaves the outcome readable before the prompt is
            // dismissed. The viewer's delay is 0, which selects the other branch and lets go of
            // the prompt at once.
            if (m_texts.outcomeDismissDelay > 0) {
                dismissLater(m_prompt, m_texts.outcomeDismissDelay);
            } else {
                m_prompt.reset(); // it fades by itself
                m_promptTransferId.reset();
            }
        } else if (stripIsFor) {
            dismissStrip();
        }
        if (state.unsavedFile) {
            // Both sides tell of a file that could not be written, and the host's message is
            // posted: the user may have looked away from the prompt.
            Log::print(m_texts.unsavedLine + *state.unsavedFile + QStringLiteral(" could not be written"));
            showToast(state.reason, 3.0);
        } else if (m_texts.toastsStates) {
            if (state.kind == K::cancelled) {
                showToast(QStringLiteral("Transfer cancelled"), 2.0);
            } else {
                showToast(QStringLiteral("Transfer failed: ") + state.reason, 3.0);
            }
        }
        return;
    case K::declined:
        if (promptIsFor) {
            dismissPrompt();
        }
        if (stripIsFor) {
            dismissStrip();
        }
        // A displaced offer that ran out says nothing; a declined offer of ours does.
        if (m_texts.toastsStates && (!isReceive(id) || promptIsFor)) {
            showToast(QStringLiteral("Transfer declined"), 2.0);
        }
        return;
    }
}

void TossletManagerBase::handleFileReceived(const QString& id, const QString& fileName, const QString& path)
{
    Log::print(m_texts.savedLine + path);
    if (m_texts.e2eMarkers) {
        VUru::log(QStringLiteral("[E2E] tossletFileReceived peerId=") + peerIdText());
    }
    if (m_prompt && m_promptTransferId == id) {
        m_prompt->setSavedFilePath(path);
    }
    if (m_texts.toastsStates) {
        // The two-argument form of arg fills both places in one pass, so a file name that itself
        // contains "%2" is shown as it is instead of being replaced by the sender's name.
        showToast(QStringLiteral("Received %1 from %2")
                      .arg(fileName, m_senderNameForTransfer.value(id, QStringLiteral("Peer"))),
                  3.0);
    }
}

void TossletManagerBase::handleComplete(const QString& id)
{
    m_views->playSound(QStringLiteral("Glass"));
    if (m_prompt && m_promptTransferId == id) {
        m_prompt->showSuccess();
        // outcomeDismissDelay only tells whether this side dismisses outcomes itself; the wait
        // after a success is successDismissDelay, 5 s on the host against 2.5 s for a failure or
        // cancel.
        if (m_texts.outcomeDismissDelay > 0) {
            dismissLater(m_prompt, m_texts.successDismissDelay);
        } else {
            m_prompt.reset();
            m_promptTransferId.reset();
        }
    } else if (const auto strip = currentStrip(); strip && m_stripTransferId == id) {
        strip->showSuccess();
        if (m_texts.outcomeDismissDelay > 0) {
            std::weak_ptr<bool> alive = m_alive;
            // Held weakly so the timer does not keep a hidden strip alive. The host builds a new
            // strip after each dismissal, and the comparison below stops an old timer from closing
            // that new one.
            std::weak_ptr<TossletStripSurface> shown = strip;
            m_clock.post(
                platform::fromSeconds(m_texts.successDismissDelay),
                [this, alive, shown] {
                    if (const auto a = alive.lock(); a && *a && currentStrip() && currentStrip() == shown.lock()) {
                        dismissStrip();
                    }
                },
                m_context);
        }
    }
    // The link names the file this transfer saved, never an earlier one.
    std::optional<QString> saved;
    if (isReceive(id)) {
        for (const auto& record : m_engine->transferHistory()) {
            if (record.id == id) {
                saved = record.savedPath;
            }
        }
    }
    // Sends never fill in a path, so they end with the plain toast, as does a receive when no link
    // callback is set.
    if (saved && onShowToastWithLink) {
        // The link may be clicked long after the transfer, so its action owns the view factory and
        // the path and does not refer to the manager.
        const auto views = m_views;
        const QString path = *saved;
        onShowToastWithLink(QStringLiteral("Transfer complete"), kShowInFolder, 7.0,
                            [views, path] { views->revealFile(path); });
    } else {
        showToast(QStringLiteral("Transfer complete"), 5.0);
    }
}

// The engine has separate cancel calls for the two directions, so the direction is looked up from
// the id. Without a stored id the click does nothing.
void TossletManagerBase::cancelStripTransfer()
{
    if (!m_stripTransferId) {
        return;
    }
    if (isReceive(*m_stripTransferId)) {
        m_engine->cancelReceive(*m_stripTransferId);
    } else {
        m_engine->cancelSend(*m_stripTransferId);
    }
}

// ---- Host ----

HostTossletManager::HostTossletManager(Dependencies deps)
    : TossletManagerBase(std::move(deps),
                         Texts{QStringLiteral("[Tosslet] Host saved file to "),
                               QStringLiteral("[Tosslet] Host failed to save file: "), 2.5, 5.0, false, true})
{
}

HostTossletManager::~HostTossletManager() = default;

// Builds and shows the panel on first need and returns the same one until dismissProgress drops
// it. It yields null when the factory makes none, which callers have to check.
std::shared_ptr<TossletStripSurface> HostTossletManager::stripForProgress()
{
    if (!m_strip) {
        m_strip = m_views->makeStrip();
        if (!m_strip) {
            return nullptr;
        }
        std::weak_ptr<bool> alive = m_alive;
        m_strip->onCancel = [this, alive] {
            if (const auto a = alive.lock(); a && *a) {
                cancelStripTransfer();
            }
        };
        m_strip->show();
    }
    return m_strip;
}

void HostTossletManager::dismissProgress()
{
    if (m_strip) {
        m_strip->hide();
    }
    m_strip.reset();
    m_stripTransferId.reset();
}

// The engine is closed first, so outcomes it reports during that call can still be handled;
// whatever prompt or strip is left afterwards is then removed.
void HostTossletManager::closeAll()
{
    m_engine->handleChannelClosed();
    dismissPrompt();
    dismissProgress();
}

// ---- Viewer ----

TossletManager::TossletManager(Dependencies deps, std::shared_ptr<TossletStripSurface> strip,
                               std::shared_ptr<TossletHistorySurface> history,
                               std::shared_ptr<TossletDropZoneSurface> dropZone)
    : TossletManagerBase(std::move(deps), Texts{QStringLiteral("[Tosslet] Saved file to "),
                                                QStringLiteral("[Tosslet] Failed to save file: "), 0, 0, true, false})
    , m_strip(std::move(strip))
    , m_history(std::move(history))
    , m_dropZone(std::move(dropZone))
{
    std::weak_ptr<bool> alive = m_alive;
    if (m_strip) {
        m_strip->onCancel = [this, alive] {
            if (const auto a = alive.lock(); a && *a) {
                cancelStripTransfer();
            }
        };
    }
    if (m_history) {
        // Closing from the panel goes through toggleHistory, which keeps m_historyVisible in step
        // with what is on screen.
        m_history->onClose = [this, alive] {
            if (const auto a = alive.lock(); a && *a) {
                toggleHistory();
            }
        };
    }
}

TossletManager::~TossletManager() = default;

// All paths are checked before anything is offered, so one file that is too large rejects the
// whole drop, including files already kept. Folders and other non-regular entries are skipped
// quietly, and if nothing remains no transfer starts.
std::optional<QString> TossletManager::handleDrop(const std::vector<QString>& paths)
{
    if (m_dropZone) {
        m_dropZone->hide();
    }
    std::vector<QString> kept;
    for (const QString& path : paths) {
        const auto size = platform::FileReading::regularFileSize(path);
        if (!size) {
            continue; // folders, packages, special files
        }
        const auto sizeClass = TossletTransferEngine::validateFileSize(*size);
        if (sizeClass == TossletTransferEngine::FileSizeValidation::tooLarge) {
            showToast(QStringLiteral("Files over 1 GB aren't supported yet"), 3.0);
            return std::nullopt;
        }
        if (sizeClass == TossletTransferEngine::FileSizeValidation::large) {
            showToast(
                QStringLiteral("Large file (%1) \u2014 speed depends on connection").arg(humanReadableSize(*size)),
                3.0);
        }
        kept.push_back(path);
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    const auto id = m_engine->sendFiles(kept, localUserName);
    if (id) {
        Log::print(QStringLiteral("[Tosslet] Initiated transfer %1 with %2 file(s)").arg(*id).arg(kept.size()));
    }
    return id;
}

// The flag flips even without a history view. With one, the records are reloaded before it opens,
// so it never opens on an old list.
void TossletManager::toggleHistory()
{
    m_historyVisible = !m_historyVisible;
    if (!m_history) {
        return;
    }
    if (m_historyVisible) {
        m_history->reload(m_engine->transferHistory());
    }
    m_history->setOpen(m_historyVisible);
}

void TossletManager::onHistoryChanged()
{
    if (m_history) {
        m_history->reload(m_engine->transferHistory());
    }
}

// Unlike the host's version, this keeps the strip object: it was handed in at construction and is
// shown again for the next transfer.
void TossletManager::dismissStrip()
{
    if (m_strip) {
        m_strip->hide();
    }
    m_stripTransferId.reset();
}

void TossletManager::handleChannelClosed()
{
    m_engine->handleChannelClosed();
    if (m_strip) {
        m_strip->hide();
    }
    dismissPrompt();
}

void TossletManager::tearDown()
{
    // Runs while m_alive is still true, so endings the engine reports during this call are handled
    // as usual; reports after the next line are dropped.
    m_engine->handleChannelClosed();
    *m_alive = false; // the window is going: nothing more is shown
    if (m_dropZone) {
        m_dropZone->hide();
    }
    if (m_strip) {
        m_strip->hide();
    }
    if (m_history) {
        m_history->setOpen(false);
    }
    dismissPrompt();
}

} // namespace vornix::transfer
