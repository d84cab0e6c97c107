/*
 * Turns the onboarding record into JSON and back, and keeps it in the user defaults. The fixed
 * step list sets the order for moving through pages, listing open steps and writing completed
 * ones, and rawValue() supplies the names used in the JSON. The store reads through the strict
 * fromJSON(), falling back to an older flag when that refuses, and announces each save to
 * listeners.
 */
#include "VornixCore/onboarding/OnboardingProgress.h"
#include "VornixCore/json/JsonCoding.h"

#include <nlohmann/json.hpp>

namespace vornix::onboarding {

using Json = nlohmann::json;

const std::vector<OnboardingStep>& allOnboardingSteps()
{
    static const std::vector<OnboardingStep> steps{OnboardingStep::signIn, OnboardingStep::profile,
                                                   OnboardingStep::permissions, OnboardingStep::invite};
    return steps;
}

QString rawValue(OnboardingStep step)
{
    // These strings are what saved records contain; changing one makes fromJSON() refuse records
    // that hold the old name.
    switch (step) {
    case OnboardingStep::signIn: return QStringLiteral("signIn");
    case OnboardingStep::profile: return QStringLiteral("profile");
    case OnboardingStep::permissions: return QStringLiteral("permissions");
    case OnboardingStep::invite: return QStringLiteral("invite");
    }
    return {};
}

std::optional<OnboardingStep> onboardingStepFromRaw(const QString& raw)
{
    for (OnboardingStep step : allOnboardingSteps()) {
        if (rawValue(step) == raw)
            return step;
    }
    return std::nullopt;
}

std::vector<OnboardingStep> OnboardingProgress::remainingSteps() const
{
    std::vector<OnboardingStep> left;
    for (OnboardingStep step : allOnboardingSteps()) {
        if (!completed.count(step))
            left.push_back(step);
    }
    return left;
}

void OnboardingProgress::advance(OnboardingStep from)
{
    const auto& steps = allOnboardingSteps();
    bool after = false;
    // Looks forward from the given step and never wraps round. With permissions done, advancing
    // from profile lands on invite; advancing from invite lands on the closing page even if
    // profile is still open.
    for (OnboardingStep step : steps) {
        if (after && !completed.count(step)) {
            screen = OnboardingScreen{step};
            return;
        }
        if (step == from)
            after = true;
    }
    screen = OnboardingScreen::done();
}

// A user who has signed in and is on the profile page gives
// {"completed":["signIn"],"screen":{"step":{"_0":"profile"}},"finished":false}. fromJSON() expects
// this same shape, so the two must change together.
QByteArray OnboardingProgress::toJson() const
{
    // Written in the record's own key order.
    using Ordered = nlohmann::ordered_json;
    Ordered steps = Ordered::array();
    for (OnboardingStep step : allOnboardingSteps()) {
        if (completed.count(step))
            steps.push_back(rawValue(step).toStdString());
    }
    Ordered screenJson = Ordered::object();
    if (screen.step)
        screenJson["step"]["_0"] = rawValue(*screen.step).toStdString();
    else
        screenJson["done"] = Ordered::object();
    Ordered object = Ordered::object();
    object["completed"] = steps;
    object["screen"] = screenJson;
    object["finished"] = finished;
    return QByteArray::fromStdString(object.dump());
}

// One bad member refuses the whole record, so callers never see a half-filled one. Unknown extra
// members at the top level are ignored, whereas the screen must have exactly one.
json::Decoded<OnboardingProgress> OnboardingProgress::fromJSON(const QByteArray& data)
{
    auto parsed = json::parse(data);
    if (!parsed) {
        return parsed.refusal();
    }
    const Json& object = *parsed;
    if (!object.is_object())
        return json::refused(std::string(), "not a JSON object");
    const auto completed = object.find("completed");
    const auto screen = object.find("screen");
    const auto finished = object.find("finished");
    if (completed == object.end() || !completed->is_array())
        return json::refused("completed", "not a list");
    if (screen == object.end() || !screen->is_object() || screen->size() != 1)
        return json::refused("screen", "not an object of one case");
    if (finished == object.end() || !finished->is_boolean())
        return json::refused("finished", "not a boolean");
    OnboardingProgress progress;
    for (size_t i = 0; i < completed->size(); ++i) {
        const Json& item = (*completed)[i];
        const auto step =
            item.is_string() ? onboardingStepFromRaw(QString::fromStdString(item.get<std::string>())) : std::nullopt;
        if (!step)
            return json::refused(json::elementPath("completed", i), "not a known step");
        // A step listed twice collapses into one entry, since the target is a set.
        progress.completed.insert(*step);
    }
    if (const auto done = screen->find("done"); done != screen->end()) {
        if (!done->is_object())
            return json::refused("screen.done", "not an object");
        progress.screen = OnboardingScreen::done();
    } else if (const auto step = screen->find("step"); step != screen->end()) {
        // A non-object step is mapped to the end iterator, so the check below refuses it together
        // with a missing "_0".
        const auto raw = step->is_object() ? step->find("_0") : step->end();
        if (raw == step->end() || !raw->is_string())
            return json::refused("screen.step._0", "not a text");
        const auto value = onboardingStepFromRaw(QString::fromStdString(raw->get<std::string>()));
        if (!value)
            return json::refused("screen.step._0", "not a known step");
        progress.screen = OnboardingScreen{*value};
    } else {
        return json::refused("screen", "neither done nor a step");
    }
    progress.finished = finished->get<bool>();
    return progress;
}

OnboardingProgress OnboardingProgressStore::load() const
{
    // A readable record wins over the flag, even when it says the flow is unfinished and the flag
    // is set.
    if (const auto data = m_defaults.dataValue(key)) {
        if (auto progress = OnboardingProgress::fromJSON(*data))
            return *progress;
    }
    // The flag carries no detail, so it is taken to mean that all steps are done and the flow has
    // ended on the closing page.
    if (m_defaults.boolValue(legacyKey)) {
        OnboardingProgress all;
        for (OnboardingStep step : allOnboardingSteps())
            all.completed.insert(step);
        all.screen = OnboardingScreen::done();
        all.finished = true;
        return all;
    }
    // With neither record nor flag the user starts afresh: nothing completed, the sign-in page,
    // not finished.
    return {};
}

void OnboardingProgressStore::save(const OnboardingProgress& progress)
{
    m_defaults.setData(key, progress.toJson());
    // The flag is raised here but not lowered, so saving an unfinished record later leaves it set.
    if (progress.finished)
        m_defaults.setBool(legacyKey, true);
    // Posted after both writes, so a listener that calls load() in response gets the new record.
    m_center.post(vornixOnboardingProgressChanged);
}

void OnboardingProgressStore::markDone(OnboardingStep step)
{
    // Starts from the stored record rather than a caller's copy, and leaves its screen and
    // finished flag as they were.
    OnboardingProgress progress = load();
    if (progress.completed.count(step))
        return;
    progress.completed.insert(step);
    save(progress);
}

} // namespace vornix::onboarding
