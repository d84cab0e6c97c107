#pragma once
// The toasts a person sees: the app's visible toast windows (fading ones included), found among
// its top-level windows by their name, oldest first (the oldest is the lowest, newer ones stack
// above it). Header-only: the tests that use it link the interface library.
#include "VornixAppCore/ui/NoticeBubble.h"
#include "VornixAppCore/ui/ToastManager.h"

#include <QApplication>
#include <QList>

#include <algorithm>

namespace vornix::test {

inline QList<ui::ToastPanel*> toastsOnScreen()
{
    QList<ui::ToastPanel*> shown;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* panel = qobject_cast<ui::ToastPanel*>(window);
        if (panel && panel->objectName() == QLatin1String("toast") && panel->isVisible()) {
            shown.append(panel);
        }
    }
    std::stable_sort(shown.begin(), shown.end(), [](const ui::ToastPanel* a, const ui::ToastPanel* b) {
        return a->geometry().bottom() > b->geometry().bottom();
    });
    return shown;
}

// The toast on screen that says `text`; null when none does.
inline ui::ToastPanel* toastSaying(const QString& text)
{
    for (ui::ToastPanel* panel : toastsOnScreen()) {
        if (panel->bubble()->text() == text) {
            return panel;
        }
    }
    return nullptr;
}

} // namespace vornix::test
