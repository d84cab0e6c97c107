#pragma once
// Text that fits its place. ElidingLabel shows a one-line text shortened with "…" where its width
// runs out (a long name loses its end, never the rest of its row); textIsCut() tells whether a
// label's text is cut off without such a mark, which the automation probe and the tests look for.
#include <QLabel>

namespace vornix::ui {

class ElidingLabel final : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);

    // The whole text; text() is what shows.
    void setFullText(const QString& text);
    const QString& fullText() const { return m_full; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateShown();

    QString m_full;
    Qt::TextElideMode m_mode;
};

// Whether a visible label shows less than its text: a one-line text wider than the label, or a
// wrapped text taller than it. An eliding label that marks its cut with "…" is not cut.
bool textIsCut(const QLabel* label);

// Whether a visible button's label is wider than the button's inside.
bool buttonTextIsCut(const QWidget* button);

} // namespace vornix::ui
