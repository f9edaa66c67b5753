#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

// Writes a copy of the raw float samples a stream produces to
// "<cache directory>/Tessara<name>StreamRecording-<number>.raw" (no header, native byte order), so
// that what the decoder delivered and what reached the mixer can be compared offline.
//
// Usage: a stream keeps one recorder for its life and, when it is created while
// StreamRecorder::g_recordStreams is set, calls start("Gapless") or start("Opus"); then
// write(data, bytes) for every block it hands on. Written only by the thread producing the audio.
class StreamRecorder {
public:
    // Set by the script; read when streams are created.
    static std::atomic<bool> g_recordStreams;

    StreamRecorder() = default;
    ~StreamRecorder();
    StreamRecorder(const StreamRecorder&) = delete;
    StreamRecorder& operator=(const StreamRecorder&) = delete;

    // Opens the next numbered file; on failure logs and stays off. At most once per recorder.
    void start(const std::string& name);
    // Bytes written, or -1 when not recording. A failed or short write ends the recording (the
    // destructor logs it once): it may run on the mixing thread, which must not log.
    ssize_t write(const void* data, size_t bytes);
    bool isRecording() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }

private:
    int m_fd = -1;
    bool m_started = false;
    std::atomic<int> m_writeError {0}; // errno of the write that ended the recording
    std::atomic<uint64_t> m_bytesWritten {0};
    std::string m_path;
};
