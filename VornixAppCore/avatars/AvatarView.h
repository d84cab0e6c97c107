#pragma once
// A person's round avatar: the picture when the avatar cache has it, else the letter avatar, which
// the picture replaces when its download lands. `avatarPixmap` is the same choice for views that
// draw the avatar into a pixmap of their own; they redraw on the cache's `revisionChanged`.
#include "VornixAppCore/avatars/LetterAvatar.h"

#include <QPixmap>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace vornix::avatars {

class AvatarSource;

struct AvatarPerson {
    std::optional<QUrl> url;
    QString name;
    // Picks the letter avatar's colours.
    QString id;
    // The letter shown without a picture; the name's initial when none.
    std::optional<QString> letter;
};

struct AvatarPixmap {
    QPixmap pixmap;
    bool isPicture = false;
};

// Whether a picture that is not cached is asked for (once per address while its download runs), so
// that a later redraw finds it. Lists whose pictures the session prefetches only look up.
enum class AvatarFetch { lookupOnly, fetchMissing };

// The cached picture, else the letter avatar.
AvatarPixmap avatarPixmap(AvatarSource& cache, const AvatarPerson& person, int size, AvatarShape shape = {},
                          AvatarFetch fetch = AvatarFetch::lookupOnly);

class AvatarView : public QWidget {
    Q_OBJECT
public:
    AvatarView(AvatarSource& cache, int size, AvatarShape shape = {}, AvatarFetch fetch = AvatarFetch::fetchMissing,
               QWidget* parent = nullptr);

    void setPerson(const AvatarPerson& person);
    bool showsPicture() const { return m_current.isPicture; }
    const QPixmap& pixmap() const { return m_current.pixmap; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild(AvatarFetch fetch);

    AvatarSource& m_cache;
    int m_size;
    AvatarShape m_shape;
    AvatarFetch m_fetch;
    AvatarPerson m_person;
    AvatarPixmap m_current;
};

} // namespace vornix::avatars
