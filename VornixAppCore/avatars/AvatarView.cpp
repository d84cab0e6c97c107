/*
 * Chooses between a cached picture and a letter avatar, and keeps a widget showing the result. The
 * widget stores the finished pixmap, so painting only copies it; a new person or a cache revision
 * makes it choose again.
 */
#include "VornixAppCore/avatars/AvatarView.h"

#include "VornixCore/avatars/AvatarSource.h"

#include <QPainter>

namespace vornix::avatars {

AvatarPixmap avatarPixmap(AvatarSource& cache, const AvatarPerson& person, int size, AvatarShape shape,
                          AvatarFetch fetch)
{
    if (person.url && !person.url->isEmpty()) {
        const QImage picture = cache.image(*person.url);
        if (!picture.isNull()) {
            return {pictureAvatarPixmap(picture, size, shape), true};
        }
        // The in-flight check keeps repeated redraws from asking again for a download that is
        // still running.
        if (fetch == AvatarFetch::fetchMissing && !cache.isInFlight(*person.url)) {
            cache.prefetch({*person.url});
        }
    }
    // A letter that is set but empty counts as given: the avatar is then drawn with no letter, not
    // with the name's initial.
    const QString letter = person.letter ? *person.letter : initialLetter(person.name);
    return {letterAvatarPixmap(letter, person.id, size, shape), false};
}

AvatarView::AvatarView(AvatarSource& cache, int size, AvatarShape shape, AvatarFetch fetch, QWidget* parent)
    : QWidget(parent)
    , m_cache(cache)
    , m_size(size)
    , m_shape(shape)
    , m_fetch(fetch)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&m_cache, &AvatarSource::revisionChanged, this, [this] {
        // Only a letter waits for a picture; a shown picture is replaced when the person changes.
        // A failed download is not retried here: only a new person fetches again.
        if (!m_current.isPicture && m_person.url) {
            rebuild(AvatarFetch::lookupOnly);
        }
    });
    // No person is set yet, so this draws a background without a letter and pixmap() has content
    // from the start.
    rebuild(AvatarFetch::lookupOnly);
}

void AvatarView::setPerson(const AvatarPerson& person)
{
    m_person = person;
    rebuild(m_fetch);
}

void AvatarView::rebuild(AvatarFetch fetch)
{
    m_current = avatarPixmap(m_cache, m_person, m_size, m_shape, fetch);
    update();
}

void AvatarView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawPixmap(0, 0, m_current.pixmap);
}

} // namespace vornix::avatars
