#pragma once
// Small views about a share or a call: the solo-sharing card, the signal bars and the capture
// banner under the in-call or solo card.
#include "VornixAppCore/panel/PanelPlans.h"

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;

namespace vornix::panel {

class PaintedButton;

// Bars of the given heights, bottom-aligned in a 10-pixel frame; as many lit as the quality has.
class ConnectionQualityView final : public QWidget {
    Q_OBJECT
public:
    ConnectionQualityView(int totalBars, double barWidth, double barSpacing, std::vector<double> barHeights,
                          QWidget* parent = nullptr);
    void setQuality(ConnectionQuality quality);
    ConnectionQuality quality() const { return m_quality; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_totalBars;
    double m_barWidth;
    double m_barSpacing;
    std::vector<double> m_barHeights;
    ConnectionQuality m_quality = ConnectionQuality::good;
};

// "Sharing your screen" with "Stop sharing" and "Preview", while sharing with nobody connected.
class SoloSharingSection final : public QWidget {
    Q_OBJECT
public:
    SoloSharingSection(std::function<void()> onStop, std::function<void()> onPreview, QWidget* parent = nullptr);
};

// The orange banner: capture not available, or the reason it fell back.
class ScreenRecordingBanner final : public QWidget {
    Q_OBJECT
public:
    explicit ScreenRecordingBanner(QWidget* parent = nullptr);
    // `refused`: the share did not start because the session cannot capture the screen.
    void setReason(const std::optional<QString>& reason, bool refused = false, bool denied = false);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_detail;
    QLabel* m_note;
};

} // namespace vornix::panel
