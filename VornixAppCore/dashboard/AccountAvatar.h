#pragma once
// The account page's 64 px avatar: the cached photo or the letter of the full name on blue, a
// pencil while hovered, a spinner while uploading, a green ring while an image is dragged over it.
// A click asks for a photo; a dropped file or PNG/JPEG data is handed over as bytes and a name.
#include "Platform/Clock.h"
#include "VornixAppCore/ui/Spinner.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

namespace vornix::avatars {
class AvatarSource;
}

namespace vornix::dashboard {

class AccountAvatar : public QWidget {
    Q_OBJECT
public:
    AccountAvatar(avatars::AvatarSource& cache, QWidget* parent = nullptr,
                  platform::Clock& clock = platform::Clock::system());

    void setPerson(const std::optional<QUrl>& url, const QString& fullName);
    void setUploading(bool uploading);
    bool showsPicture() const { return m_showsPicture; }

    std::function<void()> onClick;
    // Bytes and the name to upload under, read off the main thread.
    std::function<void(QByteArray, QString)> onDropped;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragLeaveEvent(QDragLeaveEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    void rebuild();

    avatars::AvatarSource& m_cache;
    std::optional<QUrl> m_url;
    QString m_fullName;
    QPixmap m_pixmap;
    bool m_showsPicture = false;
    bool m_hovered = false;
    bool m_uploading = false;
    bool m_dropTargeted = false;
    ui::SpinnerAnimation m_spinner;
};

} // namespace vornix::dashboard
