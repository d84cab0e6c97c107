#pragma once
// The incoming-call card's hand-drawn controls: the green Accept button, the red split Decline
// button whose right end (the chevron) opens the canned replies, and one row of that list. Hover
// states are painted; colours follow light and dark.
#include <QAbstractButton>
#include <QWidget>

namespace vornix::calls {

class AcceptButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit AcceptButton(QWidget* parent = nullptr);
    // 32 wider than the text needs.
    QSize sizeHint() const override;
    bool isHovered() const { return m_hovered; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_hovered = false;
};

class SplitDeclineChevron : public QAbstractButton {
    Q_OBJECT
public:
    explicit SplitDeclineChevron(QWidget* parent = nullptr);
    void setChevronColor(const QColor& color);
    bool isHovered() const { return m_hovered; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QColor m_color;
    bool m_hovered = false;
};

class SplitDeclineButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int chevronWidth = 30;
    static constexpr int controlHeight = 32;

    explicit SplitDeclineButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {120, controlHeight}; }

signals:
    void declineClicked();
    void chevronClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void updateAppearanceColors();
    void setMainHovered(bool hovered);

    QAbstractButton* m_main;
    QWidget* m_divider;
    SplitDeclineChevron* m_chevron;
    bool m_mainHovered = false;
    QColor m_background;
    QColor m_text;
    QColor m_dividerColor;
};

// One canned reply: its symbol (an empty 15 x 15 space when unknown) and its text.
class DropdownItemView : public QAbstractButton {
    Q_OBJECT
public:
    DropdownItemView(int tag, const QString& text, const QString& symbolName, QWidget* parent = nullptr);
    int tag() const { return m_tag; }
    bool isHovered() const { return m_hovered; }

signals:
    void replyChosen(int tag);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int m_tag;
    QString m_symbol;
    bool m_hovered = false;
};

} // namespace vornix::calls
