#include "VornixAppCore/onboarding/MenuBarDemo.h"

#include "VornixAppCore/avatars/LetterAvatar.h"
#include "VornixAppCore/onboarding/OnboardingProfileForm.h"
#include "VornixAppCore/shell/BuildVariant.h"
#include "VornixAppCore/signin/LogoMarks.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace vornix::onboarding {

MenuBarDemo::MenuBarDemo(OnboardingProfileForm& profile, QString appName, QWidget* parent)
    : QWidget(parent)
    , m_profile(profile)
    , m_appName(std::move(appName))
{
    setObjectName(QStringLiteral("onboardingMenuBarDemo"));
    setFixedSize(kWidth, kHeight);
    setAccessibleName(
        m_appName
        + QStringLiteral(" lives in the menu bar, at the top right of your screen. Click the flame to open it."));
    connect(&profile, &OnboardingProfileForm::changed, this, qOverload<>(&QWidget::update));
}

void MenuBarDemo::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.setClipPath(frame);
    // The right part of a desktop at half size: wallpaper, menu bar, flame and the open panel.
    QLinearGradient wallpaper(0, 0, 0, height());
    wallpaper.setColorAt(0, QColor(124, 159, 196));
    wallpaper.setColorAt(0.26, QColor(164, 189, 214));
    wallpaper.setColorAt(0.46, QColor(109, 152, 203));
    wallpaper.setColorAt(0.68, QColor(55, 113, 184));
    wallpaper.setColorAt(1, QColor(28, 76, 146));
    p.fillRect(rect(), wallpaper);
    const qreal bar = 13;
    p.fillRect(QRectF(0, 0, width(), bar), QColor(255, 255, 255, 150));
    const QPointF flame(332.5, bar / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 115));
    p.drawRoundedRect(QRectF(flame.x() - 6, 1, 12, 11), 3, 3);
    const auto colors = shell::flameColors(shell::currentBuildVariant());
    signin::paintFlame(p, QRectF(flame.x() - 4.5, 2, 9, 9), std::vector<QColor>(colors.begin(), colors.end()));
    p.setFont(QFont(font().family(), 5));
    p.setPen(QColor(29, 29, 31));
    p.drawText(QRectF(width() - 60, 0, 56, bar), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("9:41"));

    // The panel, 150 wide under the flame.
    const QRectF panel(flame.x() - 100, bar + 3, 150, 120);
    QPainterPath panelPath;
    panelPath.addRoundedRect(panel, 5, 5);
    p.fillPath(panelPath, Qt::white);
    p.setPen(QPen(QColor(0, 0, 0, 41), 0.5));
    p.drawPath(panelPath);
    const QRectF avatar(panel.left() + 8, panel.top() + 6, 15, 15);
    if (!m_profile.photo().isNull())
        p.drawPixmap(avatar.topLeft(), avatars::pictureAvatarPixmap(m_profile.photo(), 15));
    else
        p.drawPixmap(avatar.topLeft(), avatars::letterAvatarPixmap(m_profile.initials(), m_profile.initials(), 15));
    QFont title = font();
    title.setPixelSize(8);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(29, 29, 31));
    p.drawText(QRectF(panel.left(), panel.top() + 6, panel.width(), 15), Qt::AlignCenter, m_appName);
    const QColor rows[] = {QColor(0, 122, 255), QColor(48, 176, 199), QColor(255, 149, 0), QColor(175, 82, 222)};
    const qreal widths[] = {35, 26, 42, 30};
    for (int i = 0; i < 4; ++i) {
        const qreal y = panel.top() + 30 + i * 21 + (i >= 2 ? 6 : 0);
        p.setOpacity(i >= 2 ? 0.65 : 1.0);
        p.setPen(Qt::NoPen);
        p.setBrush(rows[i]);
        p.drawEllipse(QRectF(panel.left() + 9, y, 15, 15));
        p.setBrush(QColor(0, 0, 0, 20));
        p.drawRoundedRect(QRectF(panel.left() + 29, y + 5, widths[i], 5), 2, 2);
        if (i < 2) {
            p.setBrush(QColor(52, 199, 89));
            p.drawRoundedRect(QRectF(panel.right() - 30, y + 2, 22, 11), 5.5, 5.5);
        }
        p.setOpacity(1.0);
    }
    p.setClipping(false);
    p.setPen(QPen(QColor(0, 0, 0, 20), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(frame);
}

} // namespace vornix::onboarding
