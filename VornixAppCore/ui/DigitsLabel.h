#pragma once
// A one-line label in a proportional font whose digits keep their places as they change (a
// running duration): each digit is drawn centred in a cell as wide as the font's widest digit,
// which the font's own tabular figures would give where the toolkit could ask for them.
#include <QLabel>

namespace vornix::ui {

class DigitsLabel final : public QLabel {
public:
    explicit DigitsLabel(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The width of `text` with every digit in its cell.
    int cellWidth(const QString& text) const;
};

} // namespace vornix::ui
