#pragma once
// A viewer window's file transfer: the manager with its views placed in the window's content
// (the drop zone over the video, the strip along the bottom, the history list above it), the
// prompt in its own panel, and the file picker. Main thread only.
#include "Platform/Clock.h"
#include "VornixAppCore/transfer/TossletDropZoneView.h"
#include "VornixAppCore/transfer/TossletHistoryView.h"
#include "VornixAppCore/transfer/TossletProgressView.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/transfer/TossletManagers.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QWidget;

namespace vornix::avatars {
class AvatarSource;
}

namespace vornix::transfer {

class TossletQtViews;

class TossletWindowViews : public QObject {
    Q_OBJECT
public:
    struct Options {
        platform::Clock* clock = nullptr;
        std::shared_ptr<TossletFileSink> fileSink; // default: the Downloads folder
    };

    // The prompt draws the sender's picture from `avatars`, which outlives the views.
    TossletWindowViews(QWidget* window, QWidget* container, std::weak_ptr<media::WebRTCClientProtocol> client,
                       avatars::AvatarSource& avatars, Options options);
    ~TossletWindowViews() override;

    TossletManager& manager() { return *m_manager; }
    TossletQtViews& views() { return *m_views; }
    TossletDropZoneView* dropZone() const { return m_dropZone; }
    TossletHistoryView* history() const { return m_history; }

    // A window-modal picker of files (no folders) to offer.
    void showFilePicker();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutViews();

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_container;
    QPointer<TossletDropZoneView> m_dropZone;
    QPointer<TossletProgressView> m_strip;
    QPointer<TossletHistoryView> m_history;
    std::shared_ptr<TossletQtViews> m_views;
    std::unique_ptr<TossletManager> m_manager;
};

} // namespace vornix::transfer
