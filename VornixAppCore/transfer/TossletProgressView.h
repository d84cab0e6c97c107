#pragma once
// The slim dark strip of a running transfer: a thin bar along the top, the file name at the left,
// percent and speed at the right, and a cross that cancels. Holds no transfer state; reports the
// cross through onCancel. Main thread only.
#include "Platform/Clock.h"
#include "VornixCore/transfer/TossletRecords.h"

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;
class QVariantAnimation;

namespace vornix::transfer {

class TossletProgressView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 32;

    explicit TossletProgressView(QWidget* parent = nullptr, platform::Clock& clock = platform::Clock::system());
    ~TossletProgressView() override;

    std::function<void()> onCancel;

    void show();
    void hide();
    // Changes texts and fill in any state; never changes visibility.
    void update(const TossletProgress& progress);
    // Green full bar, a check mark and "Transfer complete"; hides itself 2.5 s later unless the
    // strip was shown again meanwhile.
    void showSuccess();

    // For tests and the automation probe.
    double fillFraction() const { return m_fillFraction; }
    double opacity() const { return m_opacity; }
    QToolButton* cancelButton() const { return m_cancel; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutChildren();
    void fadeTo(double target, int ms, std::function<void()> done);

    platform::Clock& m_clock;
    QLabel* m_file = nullptr;
    QLabel* m_status = nullptr;
    QToolButton* m_cancel = nullptr;
    QVariantAnimation* m_fade = nullptr;
    double m_fillFraction = 0;
    double m_opacity = 0;
    bool m_success = false;
    int m_generation = 0; // raised by show(): a success ending from before does not hide a newer transfer
    platform::Timer m_successEnd;
};

} // namespace vornix::transfer
