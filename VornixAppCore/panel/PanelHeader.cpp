/*
 * Builds the panel's top strip, with the account picture and its menu on the left, the app's name
 * in the middle and the invite button on the right. Menu entries call the account interface
 * directly, while the invite button only emits a signal for the owner to act on. setUser stores
 * who is signed in, and updateAvatar draws the picture from those stored values, both then and
 * whenever the avatar source reports a new revision.
 */
#include "VornixAppCore/panel/PanelHeader.h"

#include "VornixAppCore/ui/Controls.h"

#include "VornixCore/avatars/AvatarSource.h"

#include "Platform/Bundle.h"
#include "VornixAppCore/panel/PanelAccount.h"
#include "VornixAppCore/panel/PanelPaint.h"
#include "VornixAppCore/panel/PanelPlans.h"
#include "VornixAppCore/ui/Symbols.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QWidgetAction>

namespace vornix::panel {

// The name follows the ending of the bundle identifier; any other identifier, an empty one
// included, gives the plain name.
QString appDisplayName()
{
    const QString id = platform::Bundle::identifier();
    if (id.endsWith(QLatin1String(".dev")))
        return QStringLiteral("Vornix Dev");
    if (id.endsWith(QLatin1String(".staging")))
        return QStringLiteral("Vornix Staging");
    return QStringLiteral("Vornix");
}

namespace {

QIcon menuSymbol(const QString& designName)
{
    const QString name = ui::symbolForDesignName(designName);
    // A design name with no matching symbol gives an empty icon, so the menu entry still appears
    // with its text alone.
    return name.isEmpty() ? QIcon() : ui::symbolIcon(name, colour::primary());
}

} // namespace

PanelHeader::PanelHeader(avatars::AvatarSource& avatars, PanelAccount& account, QWidget* parent)
    : QWidget(parent)
    , m_avatars(avatars)
    , m_account(account)
    , m_avatar(new QToolButton)
    , m_menu(new QMenu(this))
    , m_menuName(plainLabel({}, panelFont(13, QFont::DemiBold), colour::primary()))
    , m_plus(new PaintedButton)
{
    // A picture can change after setUser has run, so each new revision leads to another look at
    // the avatar.
    connect(&m_avatars, &avatars::AvatarSource::revisionChanged, this, [this] { updateAvatar(); });
    setObjectName(QStringLiteral("panelHeader"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(16, 12, 16, 12);

    auto* row = new QHBoxLayout;
    m_avatar->setObjectName(QStringLiteral("accountMenuButton"));
    m_avatar->setPopupMode(QToolButton::InstantPopup);
    m_avatar->setAutoRaise(true);
    // Hides the small arrow Qt draws on a button with a menu, which would lie over the picture.
    m_avatar->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; } "
                                           "QToolButton::menu-indicator { image: none; width: 0; }"));
    m_avatar->setFixedSize(30, 30);
    m_avatar->setIconSize(QSize(30, 30));
    ui::styleMenu(*m_menu);
    m_avatar->setMenu(m_menu);
    row->addWidget(m_avatar);
    row->addStretch();
    m_plus->setObjectName(QStringLiteral("invitePeopleButton"));
    m_plus->setToolTip(QStringLiteral("Invite people"));
    PaintedButton::Look plus;
    plus.symbol = QStringLiteral("plus");
    plus.symbolSize = 13;
    plus.foreground = colour::secondary();
    plus.foregroundHover = colour::primary();
    plus.background = colour::primary(0.06);
    plus.backgroundHover = colour::primary(0.12);
    plus.radius = 8;
    plus.fixedSize = QSize(30, 30);
    m_plus->setLook(plus);
    row->addWidget(m_plus);
    // The row and the title share cell 0, 0 and so overlap; in columns of their own, the title
    // would be centred only in the space left over.
    grid->addLayout(row, 0, 0);

    // The name is centred across the whole header, whatever the sides hold.
    QLabel* title = plainLabel(appDisplayName(), panelFont(15, QFont::Bold), colour::primary());
    title->setObjectName(QStringLiteral("panelTitle"));
    // The title lies over the button row, so it lets clicks through to whatever is beneath it.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    grid->addWidget(title, 0, 0, Qt::AlignCenter);

    auto* nameEntry = new QWidgetAction(m_menu);
    m_menuName->setContentsMargins(12, 4, 12, 4);
    nameEntry->setDefaultWidget(m_menuName);
    // Disabled so that the name works as a caption and cannot be chosen like the entries below it.
    nameEntry->setEnabled(false);
    m_menu->addAction(nameEntry);
    QAction* settings = m_menu->addAction(menuSymbol(QStringLiteral("gearshape")), QStringLiteral("Settings"));
    settings->setObjectName(QStringLiteral("settingsMenuItem"));
    m_menu->addSeparator();
    QAction* feedback = m_menu->addAction(menuSymbol(QStringLiteral("bubble.left")), QStringLiteral("Send Feedback"));
    m_menu->addSeparator();
    QAction* logout =
        m_menu->addAction(menuSymbol(QStringLiteral("rectangle.portrait.and.arrow.right")), QStringLiteral("Log Out"));
    logout->setObjectName(QStringLiteral("logOutMenuItem"));
    QAction* quit = m_menu->addAction(menuSymbol(QStringLiteral("xmark.circle")),
                                      escapedMenuText(QStringLiteral("Quit ") + appDisplayName()));

    connect(settings, &QAction::triggered, this, [this] { m_account.showPreferences(); });
    connect(feedback, &QAction::triggered, this, [this] { m_account.sendFeedback(); });
    connect(logout, &QAction::triggered, this, [this] { m_account.logOut(); });
    connect(quit, &QAction::triggered, this, [this] { m_account.quit(); });
    connect(m_plus, &QAbstractButton::clicked, this, &PanelHeader::inviteRequested);
}

void PanelHeader::setUser(const QString& displayName, const QString& userId, const std::optional<QUrl>& avatarURL)
{
    m_menuName->setText(displayName);
    // Kept because a later revision change redraws the picture without a new call to setUser.
    m_displayName = displayName;
    m_userId = userId;
    m_avatarURL = avatarURL;
    updateAvatar();
}

void PanelHeader::updateAvatar()
{
    // Everything the picture depends on goes into one key, split by line breaks so that
    // neighbouring parts do not run together. The revision is part of it: when it goes from 4 to 5
    // for the same user, the key differs and the picture is drawn again. A missing address counts
    // as empty text.
    const QString key = m_displayName + u'\n' + m_userId + u'\n' + (m_avatarURL ? m_avatarURL->toString() : QString())
                        + u'\n' + QString::number(m_avatars.revision());
    // With the same key the icon stays, which spares drawing it again when setUser repeats the
    // same values.
    if (key == m_key)
        return;
    m_key = key;
    // The 30 matches the button's icon size set in the constructor, so the picture is not scaled
    // down to fit.
    m_avatar->setIcon(QIcon(personAvatar(m_avatars, m_avatarURL, avatarLetter(m_displayName), m_userId, 30, 6.0)));
}

} // namespace vornix::panel
