#pragma once
// The window stack of an X server for masking: the root's children front to back, each with the
// application of the client it holds. Keeps the last walk and walks again only when the server
// reported a change (a window created, destroyed, mapped, moved, restacked, or a property changed),
// after a round trip that makes sure every change made before the call has been reported.
#include "Platform/WindowStack.h"

#include <memory>

namespace vornix::platform::x11 {

class X11WindowStack final : public WindowStack {
public:
    static std::unique_ptr<X11WindowStack> open(const QString& displayName = {}, QString* error = nullptr);
    ~X11WindowStack() override;
    X11WindowStack(const X11WindowStack&) = delete;
    X11WindowStack& operator=(const X11WindowStack&) = delete;

    std::optional<std::vector<StackedWindow>> frontToBack() override;
    QString activeApplicationId() override;
    // How many walks were made (tests and benches see whether the list was reused).
    int walks() const;

private:
    struct Impl;
    explicit X11WindowStack(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace vornix::platform::x11
