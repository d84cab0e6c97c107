#pragma once
// Which first-run steps the user finished, which onboarding page to show and whether the flow was
// ended, kept as one JSON record in the user defaults; and the e-mail check shared by every
// invitation field. Main thread only.
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/json/Decoded.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <set>
#include <vector>

namespace vornix::onboarding {

inline const QString vornixOnboardingProgressChanged = QStringLiteral("vornixOnboardingProgressChanged");
inline const QString vornixShowOnboarding = QStringLiteral("vornixShowOnboarding");

enum class OnboardingStep { signIn, profile, permissions, invite };

const std::vector<OnboardingStep>& allOnboardingSteps();
QString rawValue(OnboardingStep step);
std::optional<OnboardingStep> onboardingStepFromRaw(const QString& raw);

// The page the onboarding window shows: one step's page, or the closing page when `step` is none.
struct OnboardingScreen {
    std::optional<OnboardingStep> step = OnboardingStep::signIn;
    static OnboardingScreen done() { return {std::nullopt}; }
    bool isDone() const { return !step; }
    bool operator==(const OnboardingScreen&) const = default;
};

struct OnboardingProgress {
    std::set<OnboardingStep> completed;
    OnboardingScreen screen;
    bool finished = false;

    // The steps not completed, in step order.
    std::vector<OnboardingStep> remainingSteps() const;
    // Moves the screen to the first later step not completed, else to the closing page.
    void advance(OnboardingStep from);

    QByteArray toJson() const;
    // Refused when the data is not a whole, readable record, naming the member at fault.
    static json::Decoded<OnboardingProgress> fromJSON(const QByteArray& data);

    bool operator==(const OnboardingProgress&) const = default;
};

class OnboardingProgressStore {
public:
    static inline const QString key = QStringLiteral("vornix.onboarding.progress");
    static inline const QString legacyKey = QStringLiteral("hasCompletedOnboarding");

    explicit OnboardingProgressStore(
        platform::UserDefaults& defaults = platform::UserDefaults::standard(),
        platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter())
        : m_defaults(defaults)
        , m_center(center)
    {
    }

    // The stored record; an unreadable or missing one falls back to the legacy flag.
    OnboardingProgress load() const;
    // Writes the record (and the legacy flag once finished) and posts the change.
    void save(const OnboardingProgress& progress);
    // Adds the step unless it is already done (then nothing is written or posted).
    void markDone(OnboardingStep step);

private:
    platform::UserDefaults& m_defaults;
    platform::NotificationCenter& m_center;
};

} // namespace vornix::onboarding
