/*
 * Builds both halves of the page once, in the constructor, and lets refresh choose between them
 * from the API client's isAuthenticated. The signed-in half stacks a picture, a header, an account
 * card, a note about personal addresses and a row of actions; its labels start without account
 * data and refresh fills them. The click handlers only call the onboarding model or the shared
 * sign-in model, so a new state appears here once refresh runs. The picture is the exception: it
 * repaints itself when the profile form reports a change.
 */
#include "VornixAppCore/onboarding/OnboardingSignInStep.h"

#include "VornixAppCore/avatars/LetterAvatar.h"
#include "VornixAppCore/onboarding/OnboardingModel.h"
#include "VornixAppCore/onboarding/OnboardingProfileForm.h"
#include "VornixAppCore/onboarding/OnboardingSignInForms.h"
#include "VornixAppCore/signin/LogoMarks.h"
#include "VornixAppCore/signin/SignInViewModel.h"
#include "VornixAppCore/ui/Labels.h"
#include "VornixAppCore/ui/TextFit.h"
#include "VornixCore/api/SignInHelpers.h"
#include "VornixCore/api/VornixAPI.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vornix::onboarding {

namespace {

// The user's 56 px picture with a white ring on its edge, a grey one 2 px outside, and the green
// check mark overhanging its bottom-right corner by 4 px.
class SignedInPicture final : public QWidget {
public:
    static constexpr int kSide = 56;

    // The form is held by reference, so it has to outlive this widget. personId is called at paint
    // time rather than stored as a string, so a user who signs in after construction is picked up
    // by the next repaint.
    SignedInPicture(OnboardingProfileForm& form, std::function<QString()> personId, QWidget* parent)
        : QWidget(parent)
        , m_form(form)
        , m_personId(std::move(personId))
    {
        setObjectName(QStringLiteral("onboardingSignedInPicture"));
        // 66 px square: the picture runs from 2 to 58, the check mark reaches 62, and its white
        // outline 63.25. Drawing beyond the frame would be clipped.
        setFixedSize(kSide + 2 + 4 + 4, kSide + 2 + 4 + 4);
        connect(&form, &OnboardingProfileForm::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF circle(2, 2, kSide, kSide);
        if (!m_form.photo().isNull()) {
            p.drawPixmap(circle.topLeft(), avatars::pictureAvatarPixmap(m_form.photo(), kSide));
        } else {
            // Without a user id the initials are passed a second time in its place.
            const QString id = m_personId();
            p.drawPixmap(circle.topLeft(),
                         avatars::letterAvatarPixmap(m_form.initials(), id.isEmpty() ? m_form.initials() : id, kSide));
        }
        p.setBrush(Qt::NoBrush);
        // The 3 px pen is centred on the circle's edge, so it covers the outer 1.5 px of the
        // picture and as much outside it. The grey hairline, centred 2 px out, begins where the
        // white ends.
        p.setPen(QPen(Qt::white, 3));
        p.drawEllipse(circle);
        p.setPen(QPen(OnboardingStyle::border, 1));
        p.drawEllipse(circle.adjusted(-2, -2, 2, 2));
        // A 20 px disc from 42 to 62 on both axes, 4 px past the circle's right and bottom at 58.
        const QRectF check(circle.right() - 20 + 4, circle.bottom() - 20 + 4, 20, 20);
        p.setPen(Qt::NoPen);
        p.setBrush(OnboardingStyle::success);
        p.drawEllipse(check);
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c = check.center();
        p.drawPolyline(QList<QPointF>{c + QPointF(-4.5, 0.2), c + QPointF(-1.3, 3.3), c + QPointF(4.5, -3.2)});
        p.setPen(QPen(Qt::white, 2.5));
        // The green brush has to go before this last ellipse, or its fill would cover the check
        // mark just drawn. Coming last, the white outline separates the disc from the picture and
        // the rings.
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(check);
    }

private:
    OnboardingProfileForm& m_form;
    std::function<QString()> m_personId;
};

// How the user signed in: the Google mark or an envelope, on a white disc with a hairline.
class SignInMark final : public QWidget {
public:
    // The logo is not hidden here although m_isGoogle starts false, so setGoogle has to run before
    // the mark is first painted. The page's refresh does that whenever it shows an account.
    explicit SignInMark(QWidget* parent) : QWidget(parent), m_google(new signin::GoogleLogo(15, this))
    {
        setObjectName(QStringLiteral("onboardingSignedInMark"));
        setFixedSize(30, 30);
        m_google->setGeometry(QRect(QPoint((30 - 15) / 2, (30 - 15) / 2), QSize(15, 15)));
    }
    // The logo is a child widget and the envelope is painted by this one, so both the child's
    // visibility and a repaint are needed to swap them.
    void setGoogle(bool google)
    {
        m_isGoogle = google;
        m_google->setVisible(google);
        update();
    }
    bool isGoogle() const { return m_isGoogle; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF disc = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(Qt::white);
        p.setPen(QPen(OnboardingStyle::border, 1));
        p.drawEllipse(disc);
        // The logo child paints itself on top of the disc, so nothing more is drawn here.
        if (m_isGoogle)
            return;
        // An envelope of the 12 px symbol's size.
        const QRectF envelope(disc.center().x() - 7, disc.center().y() - 5, 14, 10);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(OnboardingStyle::zinc600, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawRoundedRect(envelope, 1.5, 1.5);
        // The flap runs from corner to corner, each end 0.8 px inside the outline, and dips to
        // half a pixel below the middle: (8.8, 10.8), (15, 15.5), (21.2, 10.8).
        p.drawPolyline(QList<QPointF>{envelope.topLeft() + QPointF(0.8, 0.8),
                                      QPointF(envelope.center().x(), envelope.center().y() + 0.5),
                                      envelope.topRight() + QPointF(-0.8, 0.8)});
    }

private:
    signin::GoogleLogo* m_google;
    bool m_isGoogle = false;
};

const QColor kAmber700{180, 83, 9};

} // namespace

OnboardingSignInStep::OnboardingSignInStep(OnboardingModel& model, std::function<void()> openMail, QWidget* parent)
    : OnboardingPage(model, parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_forms = new OnboardingSignInForms(model, std::move(openMail), this);
    column->addWidget(m_forms);

    m_signedIn = new QWidget(this);
    auto* signedIn = new QVBoxLayout(m_signedIn);
    signedIn->setContentsMargins(0, 0, 0, 0);
    signedIn->setSpacing(0);
    signedIn->addWidget(new SignedInPicture(
        model.profile(),
        [this] {
            const auto user = m_model.api().currentUser();
            return user ? user->id : QString();
        },
        m_signedIn));
    // The circle ends at 58 in a 66 px frame, which already leaves 8 px below it; 12 more make a
    // 20 px gap to the title.
    signedIn->addSpacing(20 - 8); // the picture's frame holds the overhanging check mark
    signedIn->addWidget(makeOnboardingHeader(QString(), QString(), m_signedIn, &m_title, &m_subtitle));
    signedIn->addSpacing(22);
    m_name = ui::plainLabel(QString(), OnboardingStyle::font(14, QFont::Medium), OnboardingStyle::ink, m_signedIn);
    m_name->setObjectName(QStringLiteral("onboardingSignedInName"));
    auto* email = new ui::ElidingLabel(m_signedIn, Qt::ElideMiddle);
    email->setTextFormat(Qt::PlainText);
    email->setFont(OnboardingStyle::small());
    ui::setLabelColour(email, OnboardingStyle::secondary);
    email->setObjectName(QStringLiteral("onboardingSignedInEmail"));
    // Kept as a plain QLabel pointer, but refresh casts it back to ElidingLabel to set the full
    // text. Replacing the label here with another type would make that cast invalid.
    m_email = email;
    auto* cardFace = new OnboardingCard(OnboardingStyle::subtleFill, OnboardingStyle::border, m_signedIn);
    cardFace->setObjectName(QStringLiteral("onboardingAccountCard"));
    auto* card = new QHBoxLayout(cardFace);
    card->setContentsMargins(14, 12, 14, 12);
    card->setSpacing(12);
    auto* mark = new SignInMark(cardFace);
    // SignInMark is local to this source file, so the header can hold it only as a QWidget;
    // refresh casts it back.
    m_mark = mark;
    card->addWidget(mark);
    auto* cardTexts = new QVBoxLayout;
    cardTexts->setSpacing(1);
    cardTexts->addWidget(m_name);
    cardTexts->addWidget(m_email);
    card->addLayout(cardTexts, 1);
    auto* edit = new OnboardingButton(QStringLiteral("Edit"), OnboardingButton::Kind::text, cardFace);
    edit->setObjectName(QStringLiteral("onboardingEditProfile"));
    edit->setAccessibleName(QStringLiteral("Edit name and photo"));
    connect(edit, &QAbstractButton::clicked, this, [this] { m_model.go(OnboardingStep::profile); });
    card->addWidget(edit);
    signedIn->addWidget(cardFace);
    m_personalNote =
        ui::plainLabel(QStringLiteral("That\u2019s a personal address. Teammates who invite your work email "
                                      "won\u2019t find you here."),
                       OnboardingStyle::font(12.5), kAmber700, m_signedIn);
    m_personalNote->setObjectName(QStringLiteral("onboardingPersonalAddressNote"));
    m_personalNote->setWordWrap(true);
    // A widget instead of layout spacing, because it can be hidden together with the note; the
    // layout then gives neither of them any room.
    m_personalGap = new QWidget(m_signedIn);
    m_personalGap->setFixedHeight(10);
    signedIn->addWidget(m_personalGap);
    signedIn->addWidget(m_personalNote);
    signedIn->addSpacing(22);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(16);
    auto* continueButton =
        new OnboardingButton(QStringLiteral("Continue"), OnboardingButton::Kind::primary, m_signedIn);
    continueButton->setObjectName(QStringLiteral("onboardingSignedInContinue"));
    continueButton->setDefaultAction(true);
    connect(continueButton, &QAbstractButton::clicked, this, [this] { m_model.complete(OnboardingStep::signIn); });
    auto* another =
        new OnboardingButton(QStringLiteral("Use another account"), OnboardingButton::Kind::text, m_signedIn);
    another->setObjectName(QStringLiteral("onboardingUseAnotherAccount"));
    connect(another, &QAbstractButton::clicked, this, [this] { m_model.signIn().useAnotherAccount(); });
    actions->addWidget(continueButton);
    actions->addWidget(another);
    actions->addStretch(1);
    signedIn->addLayout(actions);
    column->addWidget(m_signedIn);
    column->addStretch(1);
    // Has to stay last: the widget pointers have no default values in the header, and refresh uses
    // nearly all of them.
    refresh();
}

// Can run repeatedly, since it sets texts and visibility and creates nothing. While nobody is
// signed in it passes on to the forms and returns, leaving earlier account texts in the hidden
// half until the next signed-in refresh overwrites them.
void OnboardingSignInStep::refresh()
{
    api::VornixAPI& client = m_model.api();
    const bool signedIn = client.isAuthenticated();
    m_forms->setVisible(!signedIn);
    m_signedIn->setVisible(signedIn);
    if (!signedIn)
        m_forms->refresh();
    if (!signedIn)
        return;
    // May be empty even past the check above, so each read of it below has an empty string to fall
    // back on.
    const auto user = client.currentUser();
    const bool created = client.lastSignInCreatedAccount();
    const bool google = m_model.signIn().method() == signin::Method::google;
    m_title->setText(created ? QStringLiteral("Your account is ready") : QStringLiteral("You\u2019re signed in"));
    // The last argument of the lead is true only for an account newly created through Google; an
    // existing account that signs in with Google passes false.
    m_subtitle->setText(OnboardingCopy::signedInLead(user ? user->email : QString(), created, google && created) + u' '
                        + OnboardingCopy::remainingAfterSignIn(m_model.progress()));
    // The profile form's names come first, so edits made there show in the card. Blank parts are
    // dropped before joining: "Ada" with a last name of two spaces gives "Ada", with no trailing
    // space.
    QStringList names;
    for (const QString& name : {m_model.profile().firstName(), m_model.profile().lastName()}) {
        const QString trimmed = OnboardingCopy::trimSpacesAndTabs(name);
        if (!trimmed.isEmpty())
            names.push_back(trimmed);
    }
    // The account's own name is used only when both form names are blank.
    m_name->setText(!names.isEmpty() ? names.join(u' ') : (user ? user->name : QString()));
    // No name yet: the address alone, centred in the card, not under an empty line.
    m_name->setVisible(!m_name->text().isEmpty());
    static_cast<ui::ElidingLabel*>(m_email)->setFullText(user ? user->email : QString());
    static_cast<SignInMark*>(m_mark)->setGoogle(google);
    // Only a Google sign-in can land on a personal Google address by mistake.
    const bool personal = google && api::isPersonalGoogleAddress(user ? user->email : QString());
    m_personalNote->setVisible(personal);
    m_personalGap->setVisible(personal);
}

} // namespace vornix::onboarding
