#pragma once
// The overlay that covers the shared screen while files are dragged over it. Passive; the viewer
// window shows and hides it. Main thread only.
#include <QWidget>

class QVariantAnimation;

namespace vornix::transfer {

class TossletDropZoneView : public QWidget {
    Q_OBJECT
public:
    explicit TossletDropZoneView(QWidget* parent = nullptr);

    // Fades in from a slightly smaller scale.
    void show();
    // Fades out, then hides.
    void hide();

    double opacity() const { return m_opacity; }
    static QString labelText() { return QStringLiteral("Drop to send via Tosslet"); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation* m_anim = nullptr;
    double m_opacity = 0;
    double m_scale = 0.96;
};

} // namespace vornix::transfer
