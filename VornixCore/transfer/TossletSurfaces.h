#pragma once
// What the transfer managers need of the interface, as small role interfaces: the incoming-offer
// prompt, the progress strip, the history list, the drop zone, and the effects (sounds, revealing
// a saved file in the file manager). The interface module implements them with widgets; tests use
// recording fakes. Main thread only.
#include "VornixCore/transfer/TossletMessage.h"
#include "VornixCore/transfer/TossletRecords.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vornix::transfer {

// Who a transfer comes from, as this side knows the peer (never what an offer claims).
struct TossletSender {
    QString label;
    QString name;
    std::optional<QString> peerId;
    std::optional<QString> avatarURL;

    static TossletSender unknown()
    {
        return {QStringLiteral("Someone"), QStringLiteral("Someone"), std::nullopt, std::nullopt};
    }
    friend bool operator==(const TossletSender&, const TossletSender&) = default;
};

// The card that asks whether to take an offer, then shows its progress and outcome. It goes away
// by itself some time after an outcome; its owner may let go of it at once.
class TossletPromptSurface {
public:
    virtual ~TossletPromptSurface() = default;
    std::function<void()> onAccept;
    std::function<void()> onDecline;
    std::function<void()> onCancel;

    virtual void configure(const TossletMessage::Request& offer, const TossletSender& sender) = 0;
    virtual void show() = 0;
    virtual void transitionToProgress() = 0;
    virtual void update(const TossletProgress& progress) = 0;
    virtual void setSavedFilePath(const QString& path) = 0;
    virtual void showSuccess() = 0;
    virtual void showFailure(const QString& reason) = 0;
    virtual void showCancelled() = 0;
    virtual void dismiss() = 0;
};

// The slim strip of a running transfer.
class TossletStripSurface {
public:
    virtual ~TossletStripSurface() = default;
    std::function<void()> onCancel;

    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void update(const TossletProgress& progress) = 0;
    virtual void showSuccess() = 0;
};

// The list of ended transfers.
class TossletHistorySurface {
public:
    virtual ~TossletHistorySurface() = default;
    std::function<void()> onClose;

    virtual void reload(const std::vector<TossletTransferRecord>& records) = 0;
    virtual void setOpen(bool open) = 0;
};

// The overlay shown while files are dragged over the shared screen.
class TossletDropZoneSurface {
public:
    virtual ~TossletDropZoneSurface() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
};

// Makes the managers' views and plays their effects.
class TossletViewFactory {
public:
    virtual ~TossletViewFactory() = default;
    // A new prompt for one offer.
    virtual std::shared_ptr<TossletPromptSurface> makePrompt() = 0;
    // A strip: the host's opens a small panel of its own; the viewer's is the window's one strip.
    virtual std::shared_ptr<TossletStripSurface> makeStrip() = 0;
    // A named sound ("Tink" for an offer, "Glass" for a completed transfer).
    virtual void playSound(const QString& name) = 0;
    // Shows one saved file selected in the file manager; never opens the file itself.
    virtual void revealFile(const QString& path) = 0;
};

} // namespace vornix::transfer
