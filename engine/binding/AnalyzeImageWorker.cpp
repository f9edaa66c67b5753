/*
 * Takes a cover's pixels from the script's arguments, copies them, extracts corner colours on a
 * pool thread and hands them to the script as an array of strings. ReadImage runs on the main
 * thread and fills the vector that the constructor then moves in. Execute touches only that copy
 * and m_colors. HandleOKCallback turns m_colors into the callback's second argument.
 */
#include "binding/AnalyzeImageWorker.h"

#include "binding/NodeArguments.h"
#include "color/ColorCube.h"
#include "color/ColorProcessor.h"
#include "util/Logger.h"

#include <node_buffer.h>

#include <cstring>

// Out-of-class definition of the static constexpr member, so it has storage wherever it is
// odr-used.
constexpr int AnalyzeImageWorker::kFlags;

bool AnalyzeImageWorker::ReadImage(const Nan::FunctionCallbackInfo<v8::Value>& info, const char* method,
    std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height)
{
    if (!node::Buffer::HasInstance(info[0])) {
        Nan::ThrowError((std::string("AudioPlayerNode::") + method + " - pixels must be a Buffer").c_str());
        return false;
    }
    const int32_t w = NodeArguments::ToInt(info[1]);
    const int32_t h = NodeArguments::ToInt(info[2]);
    // Both outputs are reset first, so each early return below reports an empty image while still
    // answering true.
    pixels.clear();
    width = height = 0;
    if (w <= 0 || h <= 0)
        return true;
    const size_t available = node::Buffer::Length(info[0]);
    // Widened to 64 bits so that w x h cannot overflow, and available is divided rather than
    // multiplied: for example, a 10-byte Buffer holds 2 whole pixels, so a 1 x 3 image is refused.
    const uint64_t pixelCount = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    if (pixelCount > available / 4)
        return true;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(node::Buffer::Data(info[0]));
    pixels.assign(data, data + pixelCount * 4);
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    return true;
}

AnalyzeImageWorker::AnalyzeImageWorker(v8::Local<v8::Value> callback, std::vector<uint8_t> pixels, uint32_t width,
    uint32_t height)
    : AudioAsyncWorker(callback)
    , m_pixels(std::move(pixels))
    , m_width(width)
    , m_height(height)
{
}

void AnalyzeImageWorker::Execute()
{
    if (m_pixels.empty())
        return;
    const ColorCubeImage image(m_pixels.data(), m_width, m_height);
    ColorCube cube;
    for (const auto& color : cube.extractQuadrantColorsFromImage(image, kFlags, 5, 0.4f))
        m_colors.push_back(ColorProcessor::FormatColor(*color));
}

void AnalyzeImageWorker::HandleOKCallback()
{
    Nan::HandleScope scope;
    v8::Local<v8::Array> colors = Nan::New<v8::Array>(static_cast<int>(m_colors.size()));
    for (size_t i = 0; i < m_colors.size(); ++i) {
        v8::Local<v8::String> text = Nan::New(m_colors[i]).ToLocalChecked();
        if (!Nan::Set(colors, static_cast<uint32_t>(i), text).FromMaybe(false))
            Logger::Log(LogError, "Node: Couldn't set color.");
    }
    v8::Local<v8::Value> argv[] = {Nan::Null(), colors};
    callBack(2, argv);
}
