#pragma once
// The drop-down panel of the tray icon: a frameless tool window that hosts the contact list (and
// the sign-in form while nobody is signed in).
#include <QWidget>

#include <functional>
#include <optional>

namespace vornix::shell {

class MenuBarPanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 340;
    static constexpr int height = 480;

    explicit MenuBarPanel(QWidget* content = nullptr);

    // Puts `content` in place of what the panel shows now; the panel owns it.
    void setContent(QWidget* content);

    // Called when the panel stops being the active window (only wired where a tray exists: there
    // the panel behaves like a menu; without a tray it is the app's only way in and stays open).
    std::function<void()> onResignKey;

    // Where the open panel stands; nothing while none shows.
    static std::optional<QRect> openFrame();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};

} // namespace vornix::shell
