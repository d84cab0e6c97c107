#pragma once
// The screen sender's encoding parameters as the adaptation sets them, and the seam through which
// it sets them: scale-down factor, bitrate bounds, frame-rate cap and whether the branch sends.
// Read-back reports the values the elements really hold.
#include <cstdint>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace vornix::media {

struct ScreenEncoding {
    double scaleDownBy = 1.0;
    std::int64_t maxBitrate = 0; // bits per second, 0 = none
    std::int64_t minBitrate = 0; // bits per second, 0 = none
    int maxFramerate = 0;        // 0 = no cap
    bool active = true;
    bool maintainResolution = false; // sharp mode keeps resolution, fluid mode balances

    bool operator==(const ScreenEncoding&) const = default;
};

class SendBranchControl {
public:
    virtual ~SendBranchControl() = default;
    virtual void setEncoding(const ScreenEncoding& encoding) = 0;
    virtual ScreenEncoding encoding() const = 0;
    // Only the frame-rate cap; everything else stays.
    virtual void setMaxFramerate(int fps) = 0;
};

// Over a real branch: videoscale ! capsfilter(scale) ! videorate ! ... ! encoder. The scale becomes
// the capsfilter's size (even numbers, from the source size seen at videoscale's input), the
// frame-rate cap the videorate's "max-rate", the maximum bitrate the encoder's target (in the unit
// each encoder takes). The minimum bitrate and the degradation preference have no element to go
// to: they are kept and read back as set. Main thread; the elements are held for its lifetime.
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

    // The size to scale a source to: source / factor, rounded down to even numbers, at least 2.
    static void scaledSize(int sourceWidth, int sourceHeight, double scaleDownBy, int& width, int& height);
    // Encoder target in bits per second, in the encoder's own unit; false for an encoder we do not know.
    static bool setEncoderBitrate(GstElement* encoder, std::int64_t bitsPerSecond);
    static std::int64_t encoderBitrate(GstElement* encoder);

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
    struct State;
    State* m_state; // guarded by its own mutex (the size arrives on the streaming thread)
};

} // namespace vornix::media
