#pragma once
// A desktop that asks its user before it casts the screen, its dialog answered by the test: it keeps
// each ask and grants or refuses it when told.
#include "Platform/ScreenCast.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace vornix::test {

class ScriptedScreenCast final : public platform::ScreenCast {
public:
    bool leavesWindowsOut = false;
    std::vector<platform::ScreenCastAsk> asks;
    platform::ScreenCastAnswers* answers = nullptr;
    std::uint64_t asked = 0;
    int cancels = 0;

    bool asksFirst() const override { return true; }
    bool available() const override { return true; }
    bool canLeaveWindowsOut() const override { return leavesWindowsOut; }
    void request(std::uint64_t number, const platform::ScreenCastAsk& ask, platform::ScreenCastAnswers& to) override
    {
        asks.push_back(ask);
        answers = &to;
        asked = number;
    }
    void cancel() override { ++cancels; }

    void grant(platform::ScreenCastSource source, const QString& token, platform::ScreenGrabberFactory grabbers = {})
    {
        platform::ScreenCastStream stream;
        stream.source = source;
        stream.restoreToken = token;
        stream.grabbers = std::move(grabbers);
        answers->screenCastGranted(asked, std::move(stream));
    }
};

} // namespace vornix::test
