// Workspace events on X11: a connection of its own, read on a thread of its own. Any change of the
// window stack or of the active window re-reads the stack (through a window stack of its own),
// which takes an X round trip per window, there and not on the owner's thread; what differs is
// posted to the owner's thread.
#include "Platform/WorkspaceWatcher.h"

#include "Platform/x11/X11Errors.h"
#include "Platform/x11/X11WindowStack.h"

#include <QObject>
#include <QSocketNotifier>
#include <QThread>

#include <X11/Xlib.h>

#include <set>
#include <vector>

namespace vornix::platform {
namespace {

// What one re-read of the stack found changed, in the order it is reported.
struct WorkspaceChanges {
    std::vector<QString> launchedOrTerminated;
    QString activated; // empty: the front application did not change
};

// Lives on the watcher's thread: reads the connection's events and the stack.
class StackReader final : public QObject {
public:
    StackReader(Display* dpy, std::unique_ptr<x11::X11WindowStack> stack, QObject* owner, WorkspaceHandlers handlers)
        : m_dpy(dpy)
        , m_stack(std::move(stack))
        , m_owner(owner)
        , m_handlers(std::move(handlers))
    {
        // Focus events reach the root for every focus change below it, which is how the front
        // application changes without a window manager; with one, its active-window property changes.
        XSelectInput(m_dpy, DefaultRootWindow(m_dpy), SubstructureNotifyMask | PropertyChangeMask | FocusChangeMask);
        XSync(m_dpy, False);
        snapshot();
    }

    // On the watcher's thread, once it runs.
    void start()
    {
        m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_dpy), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
        // Events that arrived before the notifier watched the connection.
        readEvents();
    }

    // On the watcher's thread, before it ends: the notifier goes with the thread it belongs to.
    void stop() { m_notifier.reset(); }

private:
    void readEvents()
    {
        if (x11::connectionLost(m_dpy)) {
            if (m_notifier) {
                m_notifier->setEnabled(false);
            }
            return;
        }
        bool changed = false;
        while (XPending(m_dpy) > 0) {
            XEvent ev;
            XNextEvent(m_dpy, &ev);
            changed = true;
        }
        if (changed) {
            report(snapshot());
        }
    }

    WorkspaceChanges snapshot()
    {
        WorkspaceChanges changes;
        const auto windows = m_stack->frontToBack();
        if (!windows) {
            return changes; // read again at the next change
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
        for (const QString& id : m_apps) {
            if (before.count(id) == 0) {
                changes.launchedOrTerminated.push_back(id);
            }
        }
        for (const QString& id : before) {
            if (m_apps.count(id) == 0) {
                changes.launchedOrTerminated.push_back(id);
            }
        }
        if (active != wasActive && !active.isEmpty()) {
            changes.activated = active;
        }
        return changes;
    }

    // The owner object lives on the owner's thread and goes there, before this thread is stopped:
    // a report posted to it runs there or, once it is gone, never.
    void report(WorkspaceChanges changes)
    {
        if (changes.launchedOrTerminated.empty() && changes.activated.isEmpty()) {
            return;
        }
        QMetaObject::invokeMethod(
            m_owner,
            [handlers = m_handlers, changes = std::move(changes)] {
                if (handlers.launchedOrTerminated) {
                    for (const QString& id : changes.launchedOrTerminated) {
                        handlers.launchedOrTerminated(id);
                    }
                }
                if (!changes.activated.isEmpty() && handlers.activated) {
                    handlers.activated(changes.activated);
                }
            },
            Qt::QueuedConnection);
    }

    Display* m_dpy;
    std::unique_ptr<x11::X11WindowStack> m_stack;
    QObject* m_owner;
    WorkspaceHandlers m_handlers;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::set<QString> m_apps;
    QString m_active;
};

class X11WorkspaceWatcher final : public WorkspaceWatcher {
public:
    X11WorkspaceWatcher(Display* dpy, std::unique_ptr<x11::X11WindowStack> stack, WorkspaceHandlers handlers)
        : m_dpy(dpy)
    {
        // The first read is the baseline, made here so that a change right after this returns is
        // reported against it.
        m_reader = std::make_unique<StackReader>(m_dpy, std::move(stack), &m_owner, std::move(handlers));
        m_thread.setObjectName(QStringLiteral("vornix.workspace"));
        m_reader->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::started, m_reader.get(), [reader = m_reader.get()] { reader->start(); });
        m_thread.start();
    }

    ~X11WorkspaceWatcher() override
    {
        // Reports still queued for the owner are dropped with it (it lives on this thread).
        QMetaObject::invokeMethod(
            m_reader.get(), [reader = m_reader.get()] { reader->stop(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
        m_reader.reset();
        x11::closeDisplay(m_dpy);
    }

private:
    Display* m_dpy;
    QObject m_owner; // on the owner's thread: reports run through it
    QThread m_thread;
    std::unique_ptr<StackReader> m_reader;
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
