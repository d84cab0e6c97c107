#pragma once
// The screen encoding seam over a plain GStreamer branch that tests build by hand:
//   videoscale ! capsfilter(scale) ! videorate ! ... ! encoder
// The scale becomes the capsfilter's size (even numbers, from the source size seen at videoscale's
// input), the frame-rate cap the videorate's "max-rate", the maximum bitrate the encoder's target.
// The minimum bitrate and the degradation preference have no element to go to: they are kept and
// read back as set. The app's own path is SendProfiles' screen sender over a VideoSendBranch.
// Main thread; the elements are held for its lifetime.
#include "VornixCore/media/stats/SendBranchControl.h"

#include <mutex>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace vornix::media::test {

class GstSendBranchControl final : public SendBranchControl {
public:
    GstSendBranchControl(GstElement* videoscale, GstElement* scaleCapsfilter, GstElement* videorate,
                         GstElement* encoder);
    ~GstSendBranchControl() override;
    GstSendBranchControl(const GstSendBranchControl&) = delete;
    GstSendBranchControl& operator=(const GstSendBranchControl&) = delete;

    void setEncoding(const ScreenEncoding& encoding) override;
    ScreenEncoding encoding() const override;
    void setMaxFramerate(int fps) override;

    // Streaming thread: the source size changed (caps at videoscale's input); the scale is reapplied.
    void onSourceSize(int width, int height);

private:
    void applyScale();

    GstElement* m_videoscale = nullptr;
    GstElement* m_scaleCaps = nullptr;
    GstElement* m_videorate = nullptr;
    GstElement* m_encoder = nullptr;
    GstPad* m_sourcePad = nullptr;
    unsigned long m_sourceProbe = 0;
    mutable std::mutex m_mutex; // guards the fields below (the size arrives on the streaming thread)
    int m_sourceWidth = 0;
    int m_sourceHeight = 0;
    double m_scaleDownBy = 1.0;
    std::int64_t m_minBitrate = 0;
    bool m_maintainResolution = false;
};

} // namespace vornix::media::test
