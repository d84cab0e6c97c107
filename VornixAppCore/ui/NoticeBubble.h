#pragma once
// The short dark rounded bubble of toasts and in-window notices: a text of at most three lines
// (cut with an ellipsis), and below it an optional underlined link that runs an action. Black at
// 0.7 behind, radius 6, the text 10 px from the sides and 6 px from top and bottom, the link 2 px
// under the text. Without a link the bubble lets clicks through to what lies under it.
#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace vornix::ui {

// `text` broken into lines no wider than `width` in `font`, honouring its own line breaks; past
// `maxLines` the last line kept ends in an ellipsis.
QStringList wrapLines(const QString& text, const QFont& font, qreal width, int maxLines);

class NoticeBubble final : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 120;
    static constexpr int maximumWidth = 400;
    static constexpr int minimumHeight = 28;
    static constexpr int maximumLines = 3;

    explicit NoticeBubble(const QString& text = {}, const QString& linkText = {}, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    bool hasLink() const { return !m_linkText.isEmpty(); }

    // The lines as drawn at the current width.
    QStringList shownLines() const;
    // Where the link is drawn (empty without a link).
    QRect linkRect() const;

    static QFont textFont();
    static QFont linkFont();

    // The fitting size: the text's natural width clamped to 120...400, at least 28 high.
    QSize sizeHint() const override;

signals:
    void linkActivated();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    int textHeight(const QStringList& lines) const;

    QString m_text;
    QString m_linkText;
    bool m_pressedOnLink = false;
};

} // namespace vornix::ui
