// Workspace events on X11: a connection of its own read through a socket notifier on the owner's
// thread. Any change of the window stack or of the active window re-reads the stack (through a
// window stack of its own) and reports what differs.
#include "Platform/WorkspaceWatcher.h"

#include "Platform/x11/X11Errors.h"
#include "Platform/x11/X11WindowStack.h"

#include <QSocketNotifier>

#include <X11/Xlib.h>

#include <set>

namespace vornix::platform {
namespace {

class X11WorkspaceWatcher final : public WorkspaceWatcher {
public:
    X11WorkspaceWatcher(Display* dpy, std::unique_ptr<x11::X11WindowStack> stack, WorkspaceHandlers handlers)
        : m_dpy(dpy)
        , m_stack(std::move(stack))
        , m_handlers(std::move(handlers))
    {
        // Focus events reach the root for every focus change below it, which is how the front
        // application changes without a window manager; with one, its active-window property changes.
        XSelectInput(m_dpy, DefaultRootWindow(m_dpy), SubstructureNotifyMask | PropertyChangeMask | FocusChangeMask);
        XSync(m_dpy, False);
        snapshot(false);
        m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_dpy), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readEvents(); });
    }

    ~X11WorkspaceWatcher() override
    {
        m_notifier.reset();
        x11::forgetConnection(m_dpy);
        XCloseDisplay(m_dpy);
    }

private:
    void readEvents()
    {
        if (x11::connectionLost(m_dpy)) {
            m_notifier->setEnabled(false);
            return;
        }
        bool changed = false;
        while (XPending(m_dpy) > 0) {
            XEvent ev;
            XNextEvent(m_dpy, &ev);
            changed = true;
        }
        if (changed) {
            snapshot(true);
        }
    }

    void snapshot(bool report)
    {
        const auto windows = m_stack->frontToBack();
        if (!windows) {
            return; // read again at the next change
        }
        std::set<QString> apps;
        for (const StackedWindow& w : *windows) {
            if (w.ordinary && !w.applicationId.isEmpty()) {
                apps.insert(w.applicationId);
            }
        }
        const QString active = m_stack->activeApplicationId();
        const std::set<QString> before = std::exchange(m_apps, apps);
        const QString wasActive = std::exchange(m_active, active);
        if (!report) {
            return;
        }
        if (m_handlers.launchedOrTerminated) {
            for (const QString& id : m_apps) {
                if (before.count(id) == 0) {
                    m_handlers.launchedOrTerminated(id);
                }
            }
            for (const QString& id : before) {
                if (m_apps.count(id) == 0) {
                    m_handlers.launchedOrTerminated(id);
                }
            }
        }
        if (active != wasActive && !active.isEmpty() && m_handlers.activated) {
            m_handlers.activated(active);
        }
    }

    Display* m_dpy;
    std::unique_ptr<x11::X11WindowStack> m_stack;
    WorkspaceHandlers m_handlers;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::set<QString> m_apps;
    QString m_active;
};

} // namespace

std::unique_ptr<WorkspaceWatcher> watchWorkspace(WorkspaceHandlers handlers, const QString& displayName, QString* error)
{
    x11::installErrorHandlers();
    auto stack = x11::X11WindowStack::open(displayName, error);
    if (!stack) {
        return nullptr;
    }
    const QByteArray name = displayName.toLocal8Bit();
    Display* dpy = static_cast<Display*>(x11::openDisplay(displayName.isEmpty() ? QByteArray() : name));
    if (dpy == nullptr) {
        if (error != nullptr) {
            *error = QStringLiteral("cannot open the X display");
        }
        return nullptr;
    }
    x11::watchConnection(dpy);
    return std::make_unique<X11WorkspaceWatcher>(dpy, std::move(stack), std::move(handlers));
}

} // namespace vornix::platform
