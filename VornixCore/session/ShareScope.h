#pragma once
// How much of the screen a share sends where the desktop's stream of a whole screen cannot leave
// any window out (a Wayland desktop): the host chooses before anything is asked of the desktop or
// sent, told that every window will be seen and which hidden applications run.
#include <QStringList>

#include <cstdint>
#include <optional>

namespace vornix::session {

enum class ShareScope {
    wholeScreen, // every window on the screen is seen, the hidden applications' included
    oneWindow,   // the window the user picks in the desktop's dialog, alone
};

// What the host is told before choosing.
struct ShareScopeQuestion {
    QStringList runningHiddenApps; // names of the applications hidden from sharing that run now
};

// The host's choice (main thread), under the asker's number; none: the host cancelled the share.
class ShareScopeAnswers {
public:
    virtual ~ShareScopeAnswers() = default;
    virtual void shareScopeChosen(std::uint64_t ask, std::optional<ShareScope> scope) = 0;
};

// Asks the host (the app's sheet). Main thread.
class ShareScopeChooser {
public:
    virtual ~ShareScopeChooser() = default;
    // Shows the question; the answer comes later through `answers`. A question asked while
    // another shows replaces it (the earlier one's answer never comes).
    virtual void chooseShareScope(std::uint64_t ask, const ShareScopeQuestion& question,
                                  ShareScopeAnswers& answers) = 0;
    // Takes a question that shows away; its answer never comes.
    virtual void dropShareScopeQuestion() = 0;
};

} // namespace vornix::session
