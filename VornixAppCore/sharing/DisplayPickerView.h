#pragma once
// The display picker of the in-call section: "Choose a display to share" over one drawn laptop or
// monitor per display, left to right as they are arranged, each with a live thumbnail. Pointing at
// a device lifts and highlights it with a "Share" pill; clicking it reports the display's id.
//
// Thumbnails are taken only while the menu-bar panel is on screen: the owner says when it opens
// and closes. The camera is prepared and fired on a queue of its own, one picture at a time with a
// pause between; the pictures are applied on the main thread. Where the session's display cannot
// be read (a Wayland desktop: the app's X display shows its own windows on black, and only the
// desktop's dialog sees the screen), no picture is taken and each device shows its display's size.
#include "Platform/Clock.h"
#include "VornixAppCore/sharing/DisplayPickerModel.h"
#include "VornixAppCore/sharing/DisplayThumbnails.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace vornix::platform {
class SerialQueue;
}

namespace vornix::sharing {

// One drawn device with its thumbnail; the whole device is the button.
class DisplayDeviceView final : public QWidget {
    Q_OBJECT
public:
    DisplayDeviceView(const DisplayDeviceShape& shape, QWidget* parent = nullptr);

    void setThumbnail(const QImage& image);
    // Written on the screen while it has no picture; empty: nothing.
    void setPlaceholderText(const QString& text);
    void setHighlighted(bool highlighted);
    const DisplayDeviceShape& shape() const { return m_shape; }

    static constexpr double lift = 2;
    static constexpr double shadowRoom = 8;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DisplayDeviceShape m_shape;
    QImage m_thumbnail;
    QString m_placeholderText;
    bool m_highlighted = false;
};

class DisplayPickerView final : public QWidget {
    Q_OBJECT
public:
    using CameraMaker = std::function<DisplayThumbnails::Camera(const std::vector<uint32_t>& ids)>;

    struct Options {
        double refreshEvery = 1.0;
        CameraMaker camera;                                 // none: the session's display, 480 pixels wide
        std::optional<DisplayPickerLabel::Screens> screens; // none: the session's screens
        std::optional<bool> hasBattery;                     // none: the computer's own answer
        platform::Clock* clock = nullptr;                   // none: the system clock
        std::optional<bool> pictures; // none: whether the session's display can be read (not on Wayland)
    };

    DisplayPickerView(std::vector<capture::DisplayInfo> displays, std::function<void(uint32_t id)> onSelect,
                      Options options, QWidget* parent = nullptr);
    ~DisplayPickerView() override;

    // The menu-bar panel came on screen or went away: thumbnails are taken only while it is open.
    void setMenuOpen(bool open);

    // Pointer entering or leaving a device (its button).
    void setHovered(std::optional<uint32_t> id);

private:
    void startPreviews();
    void stopPreviews();
    void captureNext(std::uint64_t generation);
    void applyPictures(std::uint64_t generation, DisplayThumbnails::Images images, double seconds);

    std::vector<capture::DisplayInfo> m_displays;
    std::function<void(uint32_t)> m_onSelect;
    Options m_options;
    platform::Clock& m_clock;
    std::map<uint32_t, DisplayDeviceView*> m_devices;
    std::map<uint32_t, QWidget*> m_captions;
    std::optional<uint32_t> m_hoveredId;
    bool m_menuOpen = false;

    std::unique_ptr<platform::SerialQueue> m_queue;
    std::shared_ptr<std::optional<DisplayThumbnails::Camera>> m_camera; // used on the queue only
    std::uint64_t m_generation = 0;
    bool m_previewsOn = false;
    int m_pictures = 0;
    double m_captureSeconds = 0;
    platform::Timer m_pause;
};

} // namespace vornix::sharing
