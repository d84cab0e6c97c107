#pragma once
// The webcam panel's own views: a person's tile (the camera's video, a name tag, the muted sign
// and, while there is no picture, the avatar placeholder), the round buttons of its controls bar,
// the green "Activate Video" pill of the preview, and the panel's fixed light palette.
// Main thread only.
#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

namespace vornix::avatars {
class AvatarSource;
}
namespace vornix::media {
class MetalVideoView;
}

namespace vornix::webcam {

namespace style {
QColor windowBg();     // 255, 255, 255
QColor tileBg();       // 237, 237, 240
QColor buttonBg();     // 230, 230, 234
QColor endCallBg();    // 255, 59, 48
QColor controlGlyph(); // 28, 28, 30: glyphs, and an engaged button's face
} // namespace style

class TileView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int cornerRadius = 12;

    // The placeholder's picture comes from `avatars`, which outlives the tile.
    explicit TileView(avatars::AvatarSource& avatars, QWidget* parent = nullptr);

    media::MetalVideoView* videoView() const { return m_video; }
    // No tag for an absent or empty name. Names come from peers: shown as plain text.
    void setNameLabel(const QString& name);
    void setMuted(bool muted);
    // Covers the tile with the person's avatar and name, unless a placeholder is already there.
    // The avatar is the cached picture of `avatarURL` when there is one, else the name's letter.
    void showPlaceholder(const QString& name, const QString& userId,
                         const std::optional<QUrl>& avatarURL = std::nullopt);
    void removePlaceholder();
    QWidget* placeholder() const { return m_placeholder; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCorners();

    avatars::AvatarSource& m_avatars;
    media::MetalVideoView* m_video;
    QPointer<QWidget> m_placeholder;
    QPointer<QLabel> m_name;
    QPointer<QWidget> m_muteSign;
};

// A 38 px round button with a symbol; engaged, it turns dark with a white glyph. A press dims it to
// 0.6; the click counts only when released inside.
class CircleButton final : public QWidget {
    Q_OBJECT
public:
    static constexpr int diameter = 38;

    CircleButton(const QString& symbol, const QColor& background, const QColor& glyph, QWidget* parent = nullptr);

    std::function<void()> onClick;
    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);
    void setEngaged(bool engaged);
    // The button's own alpha (the preview's camera button is drawn at 0.35).
    void setAlpha(double alpha);
    double alpha() const { return m_alpha; }
    // The glyph's horizontal offset: 1 for the camera, which its drawing leaves off-centre.
    int glyphOffset() const { return m_symbol == QStringLiteral("video") ? 1 : 0; }
    QSize sizeHint() const override { return {diameter, diameter}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_symbol;
    QColor m_background;
    QColor m_glyph;
    bool m_engaged = false;
    double m_opacity = 1.0;
    double m_alpha = 1.0;
};

class ActivatePillButton final : public QWidget {
    Q_OBJECT
public:
    explicit ActivatePillButton(QWidget* parent = nullptr);

    std::function<void()> onClick;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double m_opacity = 1.0;
};

} // namespace vornix::webcam
