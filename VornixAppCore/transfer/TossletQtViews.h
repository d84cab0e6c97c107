#pragma once
// The transfer views as the managers see them: the widgets behind the view roles, the floating
// panels of the prompt and of the host's strip, sounds, and showing a saved file in its folder.
// Main thread only.
#include "Platform/Clock.h"
#include "Platform/Sounds.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/transfer/TossletManagers.h"
#include "VornixCore/transfer/TossletSurfaces.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace vornix::avatars {
class AvatarSource;
}

namespace vornix::transfer {

class TossletDropZoneView;
class TossletHistoryView;
class TossletProgressView;
class TossletPromptView;

class TossletQtViews final : public TossletViewFactory {
public:
    // Where the prompt panel appears: the host's at the top right of the primary screen, a
    // viewer window's at the bottom right of that window's screen.
    enum class Placement { hostTopRight, viewerBottomRight };

    // The prompts draw the senders' pictures from `avatars`, which outlives the views.
    TossletQtViews(avatars::AvatarSource& avatars, Placement placement, QPointer<QWidget> window = {},
                   platform::Clock& clock = platform::Clock::system());

    // Replaces the real effects (tests).
    std::function<void(const QString& name)> soundPlayer;
    std::function<void(const QString& path)> revealer;

    std::shared_ptr<TossletPromptSurface> makePrompt() override;
    std::shared_ptr<TossletStripSurface> makeStrip() override;
    void playSound(const QString& name) override;
    void revealFile(const QString& path) override;

private:
    QRect panelRect(QSize size) const;

    avatars::AvatarSource& m_avatars;
    Placement m_placement;
    QPointer<QWidget> m_window;
    platform::Clock& m_clock;
    std::unique_ptr<platform::SoundPlayback> m_sound; // the sound playing; a new one cuts it off
};

// A viewer window's own strip, history and drop zone as view roles.
std::shared_ptr<TossletStripSurface> stripSurface(TossletProgressView* view);
std::shared_ptr<TossletHistorySurface> historySurface(TossletHistoryView* view,
                                                      std::function<void(const QString&)> reveal);
std::shared_ptr<TossletDropZoneSurface> dropZoneSurface(TossletDropZoneView* view);

} // namespace vornix::transfer
