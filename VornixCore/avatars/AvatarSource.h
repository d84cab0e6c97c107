#pragma once
// What the windows ask of people's avatar pictures: the cached picture of an address, a download
// of one not cached yet, and a notice when a picture lands so that letters waiting for it are
// drawn again. The process's avatar cache implements it; the application's assembly hands it to
// each window that draws avatars. Main thread only.
#include <QImage>
#include <QList>
#include <QObject>
#include <QUrl>

namespace vornix::avatars {

class AvatarSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Rises with every picture that lands; views keep it beside what they drew.
    virtual quint64 revision() const = 0;
    // The picture kept for `url`; null when none is (never downloads).
    virtual QImage image(const QUrl& url) = 0;
    // Downloads, in the background, every address not already being downloaded.
    virtual void prefetch(const QList<QUrl>& urls) = 0;
    virtual bool isInFlight(const QUrl& url) const = 0;

signals:
    void revisionChanged(quint64 revision);
};

} // namespace vornix::avatars
