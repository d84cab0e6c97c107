#pragma once
// What the display picker draws, as pure values: the order of the displays left to right as they
// are arranged and the drawn width of each, each display's caption and the kind of device it is
// drawn as (numbered when captions repeat), and the geometry of one drawn laptop or monitor.
// Lengths are logical pixels of the drawing, origin at the device's top-left, y downward.
#include "VornixCore/capture/CaptureTypes.h"

#include <QRectF>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace vornix::sharing {

namespace DisplayPickerIcons {

inline constexpr double maxWidth = 110;
inline constexpr double minRatio = 0.6;
inline constexpr double gap = 18;
inline constexpr double rowWidth = 290;

struct Item {
    uint32_t id = 0;
    double width = 0;
    bool operator==(const Item&) const = default;
};

// One item per display, left to right (the upper first at the same left edge); the widest is
// 110 wide, none narrower than 66, and a row wider than 290 with its gaps is scaled down to 290.
std::vector<Item> items(const std::vector<capture::DisplayInfo>& displays);

} // namespace DisplayPickerIcons

struct DisplayPickerLabel {
    static inline const QString laptopSymbol = QStringLiteral("laptopcomputer");
    static inline const QString desktopSymbol = QStringLiteral("desktopcomputer");
    static inline const QString displaySymbol = QStringLiteral("display");

    QString title;
    QString symbol; // a laptop is drawn exactly for laptopSymbol
    bool operator==(const DisplayPickerLabel&) const = default;

    // What the system says of one screen: where it is, its model name (from the monitor's EDID;
    // empty when unknown) and whether it is the computer's own panel.
    struct Screen {
        QRect geometry;
        QString modelName;
        bool builtIn = false;
    };

    using Screens = std::vector<Screen>;

    // A display's screen is the one at exactly its frame.
    static std::map<uint32_t, DisplayPickerLabel> labels(const std::vector<capture::DisplayInfo>& displays,
                                                         const std::vector<Screen>& screens, bool hasBattery);
    // The screens of this session (Qt's list) and whether the computer is a laptop.
    static std::vector<Screen> systemScreens();
    static bool systemHasBattery();

    struct Record;
    // Captions that repeat get " (1)", " (2)", … from left to right.
    static std::map<uint32_t, DisplayPickerLabel> numberDuplicates(const std::vector<Record>& records);

    // A connector of the computer's own panel (eDP, LVDS, DSI).
    static bool isBuiltInConnector(const QString& outputName);
};

struct DisplayPickerLabel::Record {
    uint32_t id = 0;
    DisplayPickerLabel label;
    double minX = 0;
};

struct DisplayDeviceShape {
    enum class Kind { monitor, laptop };

    QRectF bezel;
    QRectF screen;
    std::vector<QRectF> stand; // monitor: neck, foot; laptop: base
    std::optional<QRectF> notch;
    double height = 0;

    // `screenAspect` is width ÷ height; 0, negative or not a number draws a 1.6 screen.
    DisplayDeviceShape(Kind kind, double width, double screenAspect);
};

} // namespace vornix::sharing
