#pragma once
// The two owners of a peer's transfer engine. The host-side manager receives the files a viewing
// peer drops on the shared screen and prompts in floating panels; the viewer-side manager belongs
// to one viewer window, offers dropped or picked files, prompts, and keeps the strip and history.
// Both route the channel's control messages to their engine, keep their views in step with the
// engine's reports, and tell the user what happened. Main thread only.
//
// Every view reaction is tied to a transfer id: the prompt answers only to the offer it shows
// (its cancel cancels that receive), the strip to the transfer whose progress it last showed, and
// a delayed dismissal only to the prompt it was scheduled for.
#include "Platform/Clock.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/transfer/TossletChannelAdapter.h"
#include "VornixCore/transfer/TossletSurfaces.h"
#include "VornixCore/transfer/TossletTransferEngine.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QObject;

namespace vornix::transfer {

class TossletManagerBase {
public:
    using ToastFn = std::function<void(const QString& message, double seconds)>;
    using ToastWithLinkFn = std::function<void(const QString& message, const QString& linkText, double seconds,
                                               std::function<void()> action)>;
    using ResolveSenderFn = std::function<std::optional<TossletSender>(const media::WebRTCClientProtocol& client)>;

    struct Dependencies {
        std::weak_ptr<media::WebRTCClientProtocol> client;
        std::shared_ptr<TossletViewFactory> views;
        std::shared_ptr<TossletFileSink> fileSink; // default: the Downloads folder
        platform::Clock* clock = nullptr;          // default: the system clock
        TossletThumbnailMaker thumbnails;          // default: previews of images
    };

    virtual ~TossletManagerBase();
    TossletManagerBase(const TossletManagerBase&) = delete;
    TossletManagerBase& operator=(const TossletManagerBase&) = delete;

    TossletTransferEngine& engine() { return *m_engine; }

    // One control message of the channel, as it came.
    void handleTossletControl(const QByteArray& data);
    void dismissPrompt();

    QString localUserName = QStringLiteral("Unknown");
    ResolveSenderFn resolveSender;
    ToastFn onShowToast;
    ToastWithLinkFn onShowToastWithLink;

protected:
    struct Texts {
        QString savedLine;          // "[Tosslet] Host saved file to " / "[Tosslet] Saved file to "
        QString unsavedLine;        // "[Tosslet] Host failed to save file: " / "[Tosslet] Failed to save file: "
        double outcomeDismissDelay; // the host dismisses an outcome prompt itself; the viewer's fades alone
        double successDismissDelay;
        bool toastsStates; // the viewer tells of cancels, declines and failures
        bool e2eMarkers;   // the host writes its markers for end-to-end runs
    };

    TossletManagerBase(Dependencies deps, Texts texts);
    void showToast(const QString& message, double seconds);
    // Called when a strip should react; the host makes its panel on demand.
    virtual std::shared_ptr<TossletStripSurface> stripForProgress() = 0;
    virtual std::shared_ptr<TossletStripSurface> currentStrip() const = 0;
    virtual void dismissStrip() = 0;
    virtual void onHistoryChanged() {}
    QString peerIdText() const;

    std::shared_ptr<TossletViewFactory> m_views;
    std::weak_ptr<media::WebRTCClientProtocol> m_client;
    std::shared_ptr<TossletChannelAdapter> m_adapter;
    std::shared_ptr<TossletTransferEngine> m_engine;
    platform::Clock& m_clock;
    QObject* m_context = nullptr; // delayed work dies with the manager

    std::shared_ptr<TossletPromptSurface> m_prompt;
    std::optional<QString> m_promptTransferId;
    std::optional<QString> m_stripTransferId; // the transfer whose progress the strip last showed
    QHash<QString, QString> m_senderNameForTransfer;
    // Callbacks handed out hold this weakly; false once the manager stops showing anything.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    // The strip's cross: cancels the transfer whose progress the strip last showed.
    void cancelStripTransfer();

private:
    // A prompt for an unanswered offer stays at least this long: a newer offer from the peer
    // within it is declined instead of replacing it.
    static constexpr double kPromptReplaceInterval = 1.0;

    // Declines `offer` (true) when the prompt showing is for an unanswered offer and newer than
    // kPromptReplaceInterval.
    bool refusesOfferWhilePromptIsNew(const TossletMessage::Request& offer);
    void showPrompt(const TossletMessage::Request& offer);
    void handleState(const QString& id, const TossletTransferState& state);
    void handleProgress(const TossletProgress& progress);
    void handleFileReceived(const QString& id, const QString& fileName, const QString& path);
    void handleComplete(const QString& id);
    void dismissLater(const std::shared_ptr<TossletPromptSurface>& prompt, double seconds);
    bool isReceive(const QString& id) const;

    Texts m_texts;
    std::optional<platform::MonotonicTime> m_promptShownAt;
    bool m_promptAnswered = false; // the prompt's offer was accepted
    int m_burstDeclined = 0;       // offers declined since the burst's first
};

// The side that shares its screen: receives what a viewing peer offers.
class HostTossletManager final : public TossletManagerBase {
public:
    explicit HostTossletManager(Dependencies deps);
    ~HostTossletManager() override;

    void dismissProgress();
    void dismissHistory() {}
    // The peer left or the call ended.
    void closeAll();

protected:
    std::shared_ptr<TossletStripSurface> stripForProgress() override;
    std::shared_ptr<TossletStripSurface> currentStrip() const override { return m_strip; }
    void dismissStrip() override { dismissProgress(); }

private:
    std::shared_ptr<TossletStripSurface> m_strip;
};

// One viewer window's transfers.
class TossletManager final : public TossletManagerBase {
public:
    TossletManager(Dependencies deps, std::shared_ptr<TossletStripSurface> strip,
                   std::shared_ptr<TossletHistorySurface> history, std::shared_ptr<TossletDropZoneSurface> dropZone);
    ~TossletManager() override;

    // Offers the regular files among `paths`; a drop with a file over 1 GiB offers nothing.
    // The new transfer's id, or nothing.
    std::optional<QString> handleDrop(const std::vector<QString>& paths);
    void toggleHistory();
    // The window closes: every running transfer ends, the views go.
    void tearDown();
    // The channel closed: the window hides the strip and the prompt.
    void handleChannelClosed();

protected:
    std::shared_ptr<TossletStripSurface> stripForProgress() override { return m_strip; }
    std::shared_ptr<TossletStripSurface> currentStrip() const override { return m_strip; }
    void dismissStrip() override;
    void onHistoryChanged() override;

private:
    std::shared_ptr<TossletStripSurface> m_strip;
    std::shared_ptr<TossletHistorySurface> m_history;
    std::shared_ptr<TossletDropZoneSurface> m_dropZone;
    bool m_historyVisible = false;
};

} // namespace vornix::transfer
