/*
 * Builds the rows that show a person and paints the two small controls that can stand at their
 * end. makeContactRow puts the avatar and texts in one widget and the caller's trailing widget
 * beside it, all under the row, so deleting the row frees everything in it. The cross and the pill
 * paint themselves; the cross repaints from a hover flag, the pill measures itself from its own
 * font.
 */
#include "VornixAppCore/dashboard/ContactRows.h"

#include "VornixAppCore/avatars/AvatarView.h"
#include "VornixAppCore/dashboard/DashboardColors.h"
#include "VornixAppCore/dashboard/DashboardControls.h"
#include "VornixAppCore/ui/Symbols.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vornix::dashboard {

avatars::AvatarView* makeContactAvatar(avatars::AvatarSource& cache, const QString& id, const QString& name,
                                       const std::optional<QUrl>& avatarURL, int size, QWidget* parent)
{
    avatars::AvatarShape shape;
    shape.letterScale = 0.4;
    shape.outlined = true;
    auto* view = new avatars::AvatarView(cache, size, shape, avatars::AvatarFetch::lookupOnly, parent);
    view->setPerson({avatarURL, name, id, std::nullopt});
    return view;
}

// ---- ContactRemoveButton ----

ContactRemoveButton::ContactRemoveButton(QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("removeContactButton"));
    setAccessibleName(QStringLiteral("Remove contact"));
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
}

void ContactRemoveButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_hovered) {
        QPainterPath square;
        square.addRoundedRect(QRectF(rect()), 4, 4);
        p.fillPath(square, colors::zinc100());
    }
    const int side = m_hovered ? 11 : 10; // the cross thickens while hovered
    // Integer halves place the 10 px cross at 7 and the 11 px one at 6 in the 24 px button, so on
    // hover it grows towards the top left while its far edges stay at 17.
    p.drawPixmap((width() - side) / 2, (height() - side) / 2,
                 ui::symbolPixmap(QStringLiteral("close"), side, m_hovered ? colors::zinc600() : colors::zinc400(),
                                  devicePixelRatioF()));
}

void ContactRemoveButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    // The flag alone changes nothing on screen; update schedules the repaint that reads it.
    update();
}

void ContactRemoveButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

// ---- PendingPill ----

PendingPill::PendingPill(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pendingPill"));
    // Must come before the sizing below, because sizeHint measures with the widget's current font.
    setFont(dashboardFont(10, QFont::Bold));
    setFixedSize(sizeHint());
}

QSize PendingPill::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The text is drawn centred, so this leaves 14 px on either side and 5 px above and below. A
    // text 40 px wide and 12 px high gives a pill of 68 x 22.
    return {metrics.horizontalAdvance(QStringLiteral("Pending")) + 28, metrics.height() + 10};
}

void PendingPill::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    QPainterPath capsule;
    // A radius of half the height turns both ends into semicircles, 11 px for a height of 22.
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, QColor::fromRgbF(0.976f, 0.899f, 0.652f));
    p.setPen(QPen(QColor::fromRgbF(0.888f, 0.726f, 0.525f), 1));
    p.drawPath(capsule.translated(0, 0));
    p.setFont(font());
    // The white shadow one pixel down, then the text in its vertical gradient.
    p.setPen(QColor(255, 255, 255, 102));
    p.drawText(r.translated(0, 1), Qt::AlignCenter, QStringLiteral("Pending"));
    // The gradient spans the whole pill, not the letters, so they show its middle part: with 12 px
    // of text in a height of 22, about 23 to 77 percent of the way.
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, QColor::fromRgbF(0.623f, 0.243f, 0.098f));
    gradient.setColorAt(1, QColor::fromRgbF(0.688f, 0.364f, 0.201f));
    p.setPen(QPen(QBrush(gradient), 1));
    p.drawText(r, Qt::AlignCenter, QStringLiteral("Pending"));
}

// ---- rows ----

QWidget* makeContactRow(avatars::AvatarSource& cache, const ContactRowContent& content, QWidget* trailing,
                        QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("contactRow_") + content.id);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(12);
    // The avatar and texts get a widget of their own so that muting can dim them together and
    // leave the trailing controls at full strength.
    auto* person = new QWidget(row);
    auto* personLayout = new QHBoxLayout(person);
    personLayout->setContentsMargins(0, 0, 0, 0);
    personLayout->setSpacing(12);
    personLayout->addWidget(makeContactAvatar(cache, content.id, content.name, content.avatarURL, 32, person));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* name = plainLabel(content.name, dashboardFont(13, QFont::Medium), colors::label(), person);
    name->setObjectName(QStringLiteral("contactName"));
    texts->addWidget(name);
    texts->addWidget(plainLabel(content.email, dashboardFont(11), colors::secondaryLabel(), person));
    personLayout->addLayout(texts);
    if (content.muted) {
        auto* effect = new QGraphicsOpacityEffect(person);
        effect->setOpacity(0.5);
        // The widget takes ownership of the effect.
        person->setGraphicsEffect(effect);
    }
    layout->addWidget(person);
    layout->addStretch(1);
    if (trailing) {
        // Callers may pass a widget without a parent; from here the row owns it. Null gives a row
        // without controls.
        trailing->setParent(row);
        layout->addWidget(trailing);
    }
    return row;
}

} // namespace vornix::dashboard
