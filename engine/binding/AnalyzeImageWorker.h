#pragma once

#include "binding/AudioAsyncWorker.h"

#include <cstdint>
#include <string>
#include <vector>

// Colour analysis of a cover handed over by the script: up to 20 corner colours, five per corner
// in the order top left, top right, bottom right, bottom left, as "#RRGGBB" strings.
class AnalyzeImageWorker : public AudioAsyncWorker {
public:
    // Reads the (pixels, width, height) arguments and copies exactly width x height x 4 bytes.
    // A first argument that is not a Buffer throws an Error (answer false). Sizes of zero or below,
    // or a Buffer too short for them, leave pixels empty: the analysis then answers no colours.
    static bool ReadImage(const Nan::FunctionCallbackInfo<v8::Value>& info, const char* method,
        std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height);

    AnalyzeImageWorker(v8::Local<v8::Value> callback, std::vector<uint8_t> pixels, uint32_t width, uint32_t height);
    void Execute() override;

protected:
    void HandleOKCallback() override;

    // The engine asks for colours away from black and white, falling back to all colours.
    static constexpr int kFlags = 96;

    std::vector<uint8_t> m_pixels;
    uint32_t m_width;
    uint32_t m_height;
    std::vector<std::string> m_colors;
};
