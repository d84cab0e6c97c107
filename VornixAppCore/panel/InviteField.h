#pragma once
// The panel's e-mail invitation field: committed addresses as removable chips followed, on the same
// flow, by a plain text field for the next one. The box grows with its rows up to 110 px and then
// scrolls, keeping the text field in view when a chip comes or goes. Return commits (or, with
// nothing to commit, asks the form to send), Backspace in an empty field removes the last chip, a
// click anywhere in the box focuses the field. The draft lives in the invitation model.
#include "VornixCore/invitations/MenuInvites.h"

#include <QLayout>
#include <QWidget>

#include <functional>
#include <vector>

class QLineEdit;
class QScrollArea;

namespace vornix::panel {

// Rows filled left to right; the last item (the text field) takes the rest of its row.
class ChipFlowLayout final : public QLayout {
public:
    struct Item {
        int index = 0;
        int x = 0;
        QSize size;
    };
    struct Row {
        std::vector<Item> items;
        int height = 0;
    };

    // The arrangement of items of these ideal sizes in `width`: an item wider than the width is cut
    // to it and stands alone; the last item is widened to the rest of its row when it fits there.
    static std::vector<Row> arrange(const std::vector<QSize>& sizes, int width, int spacing);
    // The height of the rows with `spacing` between them.
    static int height(const std::vector<Row>& rows, int spacing);

    explicit ChipFlowLayout(QWidget* parent, int spacing = 5);
    ~ChipFlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return {}; }

private:
    std::vector<QSize> itemSizes(int width) const;

    QList<QLayoutItem*> m_items;
    int m_spacing;
};

class InviteFieldView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxScrollHeight = 110;

    // `taken` is read at every commit; `onSubmitEmpty` runs on Return with nothing to commit and
    // `onEscape` on Escape.
    InviteFieldView(invitations::MenuInvites& invites, std::function<invitations::InviteDraft::Taken()> taken,
                    std::function<void()> onSubmitEmpty, std::function<void()> onEscape, QWidget* parent = nullptr);

    void focusField();

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void modelChanged();
    void textEdited(const QString& text);
    void rebuildChips();
    void updateHeight();

    invitations::MenuInvites& m_invites;
    std::function<invitations::InviteDraft::Taken()> m_taken;
    std::function<void()> m_onSubmitEmpty;
    std::function<void()> m_onEscape;
    QScrollArea* m_scroll;
    QWidget* m_content;
    ChipFlowLayout* m_flow;
    QLineEdit* m_field;
    std::vector<QWidget*> m_chips;
    QStringList m_shownChips;
};

} // namespace vornix::panel
