#pragma once
// What the panel's signal bars open: the call's statistics beside them, or closed when open. The
// statistics popover's controller answers it.
class QWidget;

namespace vornix::overlays {

class StatsToggle {
public:
    virtual ~StatsToggle() = default;
    virtual void toggleStatsPopover(QWidget* anchor) = 0;
};

} // namespace vornix::overlays
