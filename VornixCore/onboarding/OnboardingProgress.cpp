#include "VornixCore/onboarding/OnboardingProgress.h"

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

std::optional<OnboardingProgress> OnboardingProgress::fromJson(const QByteArray& data)
{
    const Json object = Json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    const auto completed = object.find("completed");
    const auto screen = object.find("screen");
    const auto finished = object.find("finished");
    if (completed == object.end() || !completed->is_array() || screen == object.end() || !screen->is_object()
        || screen->size() != 1 || finished == object.end() || !finished->is_boolean())
        return std::nullopt;
    OnboardingProgress progress;
    for (const Json& item : *completed) {
        if (!item.is_string())
            return std::nullopt;
        const auto step = onboardingStepFromRaw(QString::fromStdString(item.get<std::string>()));
        if (!step)
            return std::nullopt;
        progress.completed.insert(*step);
    }
    if (const auto done = screen->find("done"); done != screen->end()) {
        if (!done->is_object())
            return std::nullopt;
        progress.screen = OnboardingScreen::done();
    } else if (const auto step = screen->find("step"); step != screen->end()) {
        const auto raw = step->is_object() ? step->find("_0") : step->end();
        if (raw == step->end() || !raw->is_string())
            return std::nullopt;
        const auto value = onboardingStepFromRaw(QString::fromStdString(raw->get<std::string>()));
        if (!value)
            return std::nullopt;
        progress.screen = OnboardingScreen{*value};
    } else {
        return std::nullopt;
    }
    progress.finished = finished->get<bool>();
    return progress;
}

OnboardingProgress OnboardingProgressStore::load() const
{
    if (const auto data = m_defaults.dataValue(key)) {
        if (auto progress = OnboardingProgress::fromJson(*data))
            return *progress;
    }
    if (m_defaults.boolValue(legacyKey)) {
        OnboardingProgress all;
        for (OnboardingStep step : allOnboardingSteps())
            all.completed.insert(step);
        all.screen = OnboardingScreen::done();
        all.finished = true;
        return all;
    }
    return {};
}

void OnboardingProgressStore::save(const OnboardingProgress& progress)
{
    m_defaults.setData(key, progress.toJson());
    if (progress.finished)
        m_defaults.setBool(legacyKey, true);
    m_center.post(vornixOnboardingProgressChanged);
}

void OnboardingProgressStore::markDone(OnboardingStep step)
{
    OnboardingProgress progress = load();
    if (progress.completed.count(step))
        return;
    progress.completed.insert(step);
    save(progress);
}

} // namespace vornix::onboarding
