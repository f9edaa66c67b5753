/*
 * Connects the script to artwork analysis and to the shared VisualizerHost. Both image analyses
 * use ReadImage to check the arguments and copy the pixels, then run in workers that answer the
 * fourth argument. setVisualizer and the two send calls update the host at once. tickVisualizer
 * advances the host, copies each dirty texture into a Buffer the script keeps on a target object,
 * and reports whether anything changed.
 */
#include "binding/AudioPlayerNode.h"

#include "binding/AnalyzeImageCircularGradientWorker.h"
#include "binding/AnalyzeImageWorker.h"
#include "binding/NodeArguments.h"
#include "binding/NodeChecks.h"
#include "binding/NodeProperties.h"
#include "visualizer/VisualizerHost.h"

#include <node_buffer.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// Artwork colours and the visualizer's textures.

NAN_METHOD(AudioPlayerNode::AnalyzeImage)
{
    if (!NodeChecks::ExpectCount(info, 4, "AudioPlayerNode::analyzeImage - expected 4 args"))
        return;
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
    // ReadImage fills pixels, width and height from the arguments; when it returns false, nothing
    // is queued.
    if (AnalyzeImageWorker::ReadImage(info, "analyzeImage", pixels, width, height))
        AudioAsyncWorker::Queue(new AnalyzeImageWorker(info[3], std::move(pixels), width, height));
}

NAN_METHOD(AudioPlayerNode::AnalyzeImageCircularGradient)
{
    if (!NodeChecks::ExpectCount(info, 4, "AudioPlayerNode::analyzeImageCircularGradient - expected 4 args"))
        return;
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
    if (AnalyzeImageWorker::ReadImage(info, "analyzeImageCircularGradient", pixels, width, height))
        AudioAsyncWorker::Queue(new AnalyzeImageCircularGradientWorker(info[3], std::move(pixels), width, height));
}

NAN_METHOD(AudioPlayerNode::SetVisualizer)
{
    if (!NodeChecks::ExpectCount(info, 4, "AudioPlayerNode::setVisualizer - expected 4 args"))
        return;
    // Each call builds a fresh Visualizer from all four arguments.
    auto visualizer = std::make_shared<Visualizer>();
    visualizer->history = NodeArguments::ToBool(info[0]);
    visualizer->keepFrequencies = NodeArguments::ToBool(info[1]);
    visualizer->peaks = NodeArguments::ToBool(info[2]);
    // NaN (undefined, text) means the default; a value that cannot become a number at all means 0.
    Nan::TryCatch tryCatch;
    const Nan::Maybe<double> smoothing = Nan::To<double>(info[3]);
    if (smoothing.IsNothing())
        visualizer->smoothing = 0.0f;
    else if (std::isnan(smoothing.FromJust()))
        visualizer->smoothing = 0.3f;
    else
        visualizer->smoothing = static_cast<float>(smoothing.FromJust());
    VisualizerHost::GetShared()->setVisualizer(visualizer);
}

NAN_METHOD(AudioPlayerNode::TickVisualizer)
{
    if (!NodeChecks::ExpectCount(info, 1, "AudioPlayerNode::tickVisualizer - expected 1 arg"))
        return;
    if (!info[0]->IsObject()) {
        Nan::ThrowError("AudioPlayerNode::tickVisualizer - target must be an object");
        return;
    }
    const v8::Local<v8::Object> target = info[0].As<v8::Object>();
    const std::shared_ptr<VisualizerHost> host = VisualizerHost::GetShared();
    const bool changed = host->tick();
    // When tick reports no change, the target is left untouched and only tickComplete runs.
    if (changed) {
        using Texture = VisualizerHost::Texture;
        // The keys are visited in this fixed order on every changed tick.
        static const std::pair<const char*, Texture> textures[] = {
            {"frequencies", Texture::Frequencies},
            {"frequencyHistory", Texture::FrequencyHistory},
            {"palette", Texture::Palette},
            {"loudness", Texture::Loudness},
        };
        for (const auto& [key, texture] : textures) {
            // A texture that is not dirty sets its key to null.
            if (!host->isDirty(texture)) {
                NodeProperties::SetValue(target, key, Nan::Null());
                continue;
            }
            // Only the script's own Buffers are written, never past their end.
            v8::Local<v8::Value> buffer;
            // A dirty texture whose key does not hold a Buffer is skipped, and the key keeps its
            // value.
            if (Nan::Get(target, Nan::New(key).ToLocalChecked()).ToLocal(&buffer) && node::Buffer::HasInstance(buffer))
                host->copyTexture(texture, reinterpret_cast<uint8_t*>(node::Buffer::Data(buffer)),
                    node::Buffer::Length(buffer));
        }
        NodeProperties::SetNumber(target, "crossfade", host->crossfade());
        NodeProperties::SetNumber(target, "historyIndex", host->historyIndex());
        NodeProperties::SetNumber(target, "progress", host->progress());
    }
    // Runs on every tick, changed or not, after the target is filled.
    host->tickComplete();
    info.GetReturnValue().Set(changed);
}

NAN_METHOD(AudioPlayerNode::SendVisualizerLoudness)
{
    std::vector<float> levels;
    if (!NodeArguments::ReadFloats(info[0], levels)) {
        NodeChecks::ThrowNotArray("sendVisualizerLoudness", "levels");
        return;
    }
    // The whole list goes to the host, whatever its length.
    VisualizerHost::GetShared()->updateLoudness(levels);
}

NAN_METHOD(AudioPlayerNode::SendVisualizerPalette)
{
    std::vector<int> colors;
    if (!NodeArguments::ReadInts(info[0], colors)) {
        NodeChecks::ThrowNotArray("sendVisualizerPalette", "colors");
        return;
    }
    VisualizerHost::GetShared()->updatePalette(colors);
}
