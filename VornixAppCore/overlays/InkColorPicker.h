#pragma once
// The grid of the twelve preset ink colours the viewer's draw button opens: four 30 px swatches a
// row with 6 px gaps and 12 px padding, 168 px wide; the current colour has a white ring and a
// glow of its own colour; a click reports the colour.
#include "VornixCore/collaboration/InkMessage.h"

#include <QWidget>

#include <functional>

namespace vornix::overlays {

class InkColorPicker final : public QWidget {
    Q_OBJECT
public:
    static constexpr int swatch = 30;
    static constexpr int gap = 6;
    static constexpr int padding = 12;
    static constexpr int columns = 4;
    static constexpr int pickerWidth = 168;

    explicit InkColorPicker(const collaboration::InkColor& current, QWidget* parent = nullptr);

    std::function<void(const collaboration::InkColor&)> onSelect;
    // The swatch rectangle of preset `index`, in the picker's coordinates.
    static QRect swatchRect(int index);
    // The preset under a point, or -1.
    static int presetAt(const QPoint& point);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    collaboration::InkColor m_current;
};

} // namespace vornix::overlays
