#pragma once
// The kit's form controls, drawn by the application in both looks (each in the look of its own
// window: a window kept light draws them light on a dark desktop) instead of the toolkit's plain
// widgets, so every window shows the same picker, check box and field:
//  - SegmentedPicker: a rounded track of segments, the selected one raised on a face of its own;
//  - CheckBox: a rounded box, filled with the accent and ticked when on, with its label;
//  - TextField: a rounded field at least 28 px high with a focus ring in the accent colour.
// The buttons are PanelButton's. Main thread only.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <vector>

class QButtonGroup;
class QHBoxLayout;
class QMenu;

namespace vornix::ui {

class SegmentedPicker final : public QWidget {
    Q_OBJECT
public:
    static constexpr int trackHeight = 28;
    static constexpr int inset = 2;

    explicit SegmentedPicker(QWidget* parent = nullptr);

    // Appends a segment; its button (named `identifier`) is checkable and exclusive with the others.
    QAbstractButton* addSegment(const QString& text, int id, const QString& identifier);
    void clear();
    void setSelected(int id);
    int count() const;

    // A segment was chosen by the user.
    std::function<void(int id)> onChoose;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QButtonGroup* m_group;
    QHBoxLayout* m_row;
};

class CheckBox final : public QCheckBox {
    Q_OBJECT
public:
    static constexpr int box = 16;
    static constexpr int gap = 8;

    explicit CheckBox(const QString& text = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

class TextField final : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int minimumHeight = 28;
    static constexpr int radius = 6;
    static constexpr int padding = 8;

    explicit TextField(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyLook();
};

// Gives a pop-up menu the kit's look: a rounded face of the window colour with a hairline edge,
// rows with room around their text and a rounded highlight; colours follow the look through the
// application's palette. Call before the menu is first shown.
void styleMenu(QMenu& menu);

} // namespace vornix::ui
