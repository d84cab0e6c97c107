#pragma once
// The image work of the webcam's background blur, done by a module (libVornixBlur.so) that the
// blur loads on its first frame: the image library behind it brings some thirty shared libraries,
// which no start of the app should pay for. The module is built with the app by the same compiler;
// only the plain types below cross into it, so it links nothing of the app. A kernel is used by
// one thread at a time.
#include <cstdint>

namespace vornix::media::blur {

// Changes with any change below; a module made for another version makes no kernel.
constexpr int kKernelInterfaceVersion = 1;
constexpr const char* kKernelEntryPoint = "vornix_blur_kernel_create";

// Rows of `stride` bytes: four bytes a pixel (BGRA) or one (grey), as each call says.
struct Pixels {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};
struct MutablePixels {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Each call returns false when the image library refused the work; then nothing usable was
// written.
class Kernel {
public:
    virtual ~Kernel() = default;
    // A BGRA image stretched to `out`'s size (bilinear).
    virtual bool stretch(const Pixels& bgra, const MutablePixels& out) = 0;
    // A grey copy of a BGRA image at `out`'s size (area average).
    virtual bool grey(const Pixels& bgra, const MutablePixels& out) = 0;
    // A Gaussian blur of a BGRA image (sigma in pixels, edges replicated) into `out`, of its size.
    virtual bool blur(const Pixels& bgra, double sigma, const MutablePixels& out) = 0;
    // The feathered person mask (0 background .. 255 person): a head ellipse around `face` with the
    // shoulders below it, or the usual framing's head and shoulders when `face` is null.
    virtual bool personMask(const Box* face, const MutablePixels& mask) = 0;
    // Reads the face cascade from a file; false when it cannot be read.
    virtual bool loadFaceCascade(const char* path) = 0;
    // The largest face at least `minSize` pixels wide in a grey image; false when there is none
    // or no cascade was read.
    virtual bool largestFace(const Pixels& grey, int minSize, Box* face) = 0;
};

// The module's entry point: a new kernel (the caller deletes it), or null when
// `interfaceVersion` is not the one the module was built for.
using KernelEntry = Kernel* (*)(int interfaceVersion);

} // namespace vornix::media::blur
