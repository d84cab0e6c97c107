#pragma once
// The small pieces the feedback form and the post-call rating panel are built from: the floating
// panel they live in, the filled send button, the quiet rounded button, the padded comment field,
// the row of five stars with its hover preview, and the flame logo as a picture. Main thread only.
#include "Platform/Clock.h"

#include <QColor>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QVariantAnimation;

namespace vornix::feedback {

// A floating panel above other windows on every desktop, movable by its background, drawn as a
// rounded card of `background`. Fades run on the clock seam: the window's opacity follows where a
// compositor blends it, and the completion comes at the fade's end either way.
class FloatingPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr double cornerRadius = 14;

    // `takesFocusOnShow`: false for a panel that appears without taking the keyboard (it still
    // takes it when clicked into).
    FloatingPanel(QSize size, const QColor& background, bool takesFocusOnShow, platform::Clock& clock);

    // Opacity from 0 to 1 over `seconds`, shown without activation when `takesFocusOnShow` is false.
    void fadeIn(double seconds);
    // Opacity to 0 over `seconds`, then `done`.
    void fadeOut(double seconds, std::function<void()> done);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void animateOpacity(double from, double to, double seconds);

    QColor m_background;
    bool m_takesFocusOnShow;
    platform::Clock& m_clock;
    QVariantAnimation* m_opacity = nullptr;
    platform::Timer m_fadeDone;
};

// The filled "Send" button: the accent colour when `ready`, 40 % of it when not. Clicks count
// either way (the rating panel answers a send without a star by shaking the stars).
class SendButton final : public QPushButton {
    Q_OBJECT
public:
    explicit SendButton(const QString& title, QWidget* parent = nullptr);
    bool isReady() const { return m_ready; }
    void setReady(bool ready);
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_ready = false;
};

// A quiet rounded button with hover and pressed shading and a pointing-hand cursor.
class SubtleButton final : public QPushButton {
    Q_OBJECT
public:
    explicit SubtleButton(const QString& title, QWidget* parent = nullptr);
    QColor fillColor() const;
    bool isHovered() const { return m_hovered; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_hovered = false;
};

// A single-line comment field whose text sits 10 px in from the sides, with a rounded border,
// reporting each user edit (typing, pasting, deleting) once.
class PaddedTextField final : public QLineEdit {
    Q_OBJECT
public:
    explicit PaddedTextField(QWidget* parent = nullptr);
    std::function<void()> onTextChange;
};

// Five star buttons in a row; the pointer over the row previews a rating, leaving it reports 0.
class StarRow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int starSide = 36;

    explicit StarRow(QWidget* parent = nullptr);
    // Star n is lit while n <= lit.
    void setLit(int lit);
    // Offsets every star sideways (the shake), in pixels.
    void setShakeOffset(int dx);

    std::function<void(int star)> onHover;  // 1...5, 0 when the pointer leaves
    std::function<void(int star)> onChoose; // a star was clicked

    static QColor litColor();
    static QColor unlitColor();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void hoverAt(int x);

    std::vector<QPushButton*> m_stars;
};

// The flame logo at 80 px, drawn at twice the resolution, in the build's colours.
QLabel* flameLogo(QWidget* parent);

// A frame given from the bottom-left corner of a `height`-high view, as the panels' layouts are
// written.
QRect frameFromBottom(int height, int x, int y, int width, int h);

// A plain-text label centred in `frame`, named `id` for the automation probe.
QLabel* centredLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent, const QRect& frame,
                     const char* id);

} // namespace vornix::feedback
