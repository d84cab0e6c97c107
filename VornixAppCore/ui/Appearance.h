#pragma once
// The one source of light or dark for every window. It follows the desktop's setting (read
// through Platform), puts the theme's palette on the application so every widget's palette and
// the theme's colours agree, and on a switch recolours the labels and fields that were given one
// of the theme's colours, so text stays readable on the new background.
//
// Threads: main thread only.
#include <QColor>
#include <QObject>
#include <QPalette>

class QWidget;

#include <memory>

namespace vornix::platform::DesktopAppearance {
class Watch;
}

namespace vornix::ui {

class Appearance final : public QObject {
    Q_OBJECT
public:
    static Appearance& shared();
    ~Appearance() override;

    bool isDark() const { return m_dark; }
    // Reads the desktop's setting, applies it, and follows its changes from now on.
    void followDesktop();
    // Applies a look: the application's palette, then every widget's own colours, then changed().
    void setDark(bool dark);

    // A window whose design has one light look (the onboarding): it keeps the light palette and
    // its widgets' colours through every switch.
    static void keepLight(QWidget* window);

    // The palette of a look, built from the theme's colours.
    static QPalette palette(bool dark);
    // The same colour in the other look when it is one of the theme's text (`text`) or surface
    // colours, its alpha kept; otherwise the colour unchanged.
    static QColor counterpart(const QColor& colour, bool toDark, bool text);

signals:
    void changed(bool dark);

private:
    Appearance();
    void recolourWidgets(bool toDark);

    bool m_dark = false;
    std::unique_ptr<platform::DesktopAppearance::Watch> m_watch;
};

} // namespace vornix::ui
