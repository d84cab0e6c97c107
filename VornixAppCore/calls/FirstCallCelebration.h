#pragma once
// The once-only celebration of a user's first connected call: for 4.8 s a click-through layer over
// the whole screen darkens its middle, shows "Congrats, <name>! 🎉" over a small pill, fires three
// bursts of confetti from the bottom corners and plays three pops. Reduce motion keeps the text
// (fading in and out, unmoving) and drops the confetti. It never takes focus or a click.
//
// Without a compositing manager a translucent full-screen window would show black, so the layer
// stays unmapped then; the pops, the log lines and the 4.8 s end run all the same.
//
// Main thread only. The frames and the end run on the injected clock.
#include "VornixAppCore/calls/FirstCallConfetti.h"
#include "VornixCore/session/FirstCallTrigger.h"

#include "Platform/Clock.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace vornix::calls {

// Where the headline and the pill under it sit on a layer of `size`, and the headline's font size:
// the headline fits 80 % of the width.
struct CelebrationTextLayout {
    double fontSize = 0;
    QRectF headline;
    QRectF pill;
};
CelebrationTextLayout celebrationTextLayout(const QString& headline, const QSizeF& size);

// Draws the celebration at the clock's time since play().
class FirstCallCelebrationView final : public QWidget {
    Q_OBJECT
public:
    FirstCallCelebrationView(std::optional<QString> firstName, bool reduceMotion, std::uint64_t seed, const QSize& size,
                             platform::Clock& clock);

    // Starts the animation now (the clock's monotonic time).
    void play();
    // Seconds since play().
    double elapsed() const;

    const QString& headline() const { return m_headline; }

    // The picture at `seconds` into the celebration.
    void paintAt(QPainter& p, double seconds) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutText();

    std::optional<QString> m_firstName;
    bool m_reduceMotion;
    std::uint64_t m_seed;
    platform::Clock& m_clock;
    double m_begin = 0;
    QString m_headline;
    double m_fontSize = 0;
    QRectF m_headlineFrame;
    QRectF m_pillFrame;
    QImage m_headlineImage; // the text over its pink glow, drawn once per play
    std::vector<FirstCallConfetti::Piece> m_pieces;
    std::vector<std::vector<FirstCallConfetti::Key>> m_keys;
};

// The celebration's sound; its owner plays it.
class CelebrationSound {
public:
    virtual ~CelebrationSound() = default;
    // The pops, each `offsets` seconds after now.
    virtual void playPops(const std::vector<double>& offsets) = 0;
    virtual bool isMuted() const = 0;
};

class FirstCallCelebration final : public session::FirstCallCelebration {
public:
    static constexpr double frameSeconds = 0.016;

    // `sound` outlives the celebration.
    explicit FirstCallCelebration(CelebrationSound& sound, platform::Clock& clock = platform::Clock::system());
    ~FirstCallCelebration() override;

    // session::FirstCallCelebration
    void show(const std::optional<QString>& firstName, bool reduceMotion, std::uint64_t seed) override;
    bool isShowing() const override { return m_panel != nullptr; }
    void tearDown() override;

    // The layer while the celebration runs (mapped only with a compositing manager).
    FirstCallCelebrationView* panel() const { return m_panel; }

private:
    CelebrationSound& m_sound;
    platform::Clock& m_clock;
    QPointer<FirstCallCelebrationView> m_panel;
    platform::Timer m_endWork;
    platform::Timer m_frames;
};

} // namespace vornix::calls
