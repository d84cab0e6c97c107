#pragma once
// The list of a window's ended transfers, newest on top: direction, name, size and peer, an
// outcome badge and the time, with a button that shows a received file in its folder. Passive:
// it shows the records it is given and reports its close button. Main thread only.
#include "VornixCore/transfer/TossletRecords.h"

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace vornix::transfer {

// The texts of one row, as pure functions of its record.
struct TossletHistoryRowTexts {
    QString name;   // "a.txt" or "a.txt + 2 more"
    QString detail; // "1.5 KB from Grace" / "3.0 MB to Peer"
    QString badge;  // "Done", "Cancelled", "Declined", "Failed"
    QColor badgeColor;
    QString time;           // "09:05", local time
    bool canReveal = false; // a received file that was saved

    static TossletHistoryRowTexts make(const TossletTransferRecord& record);
};

class TossletHistoryRow : public QWidget {
    Q_OBJECT
public:
    TossletHistoryRow(TossletTransferRecord record, std::function<void(const QString&)> reveal,
                      QWidget* parent = nullptr);
    const TossletTransferRecord& record() const { return m_record; }
    bool isHovered() const { return m_hovered; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    TossletTransferRecord m_record;
    QToolButton* m_reveal = nullptr;
    bool m_hovered = false;
};

class TossletHistoryView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOpenHeight = 220;

    explicit TossletHistoryView(QWidget* parent = nullptr);

    std::function<void()> onClose;
    // Shows a saved file in the file manager.
    std::function<void(const QString& path)> onReveal;

    void reload(const std::vector<TossletTransferRecord>& records);
    std::vector<TossletHistoryRow*> rows() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_titleBar = nullptr;
    QToolButton* m_close = nullptr;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QLabel* m_empty = nullptr;
    std::vector<TossletTransferRecord> m_records;
};

} // namespace vornix::transfer
