/*
 * Adapts a STREAMPROC to a Channel: pulls gather bytes from the proc and hand back only whole
 * frames, keeping a trailing partial frame for the next pull. For plug-in streams the
 * ADDON_FUNCTIONS answer info, length, bitrate and positioning, and length and type are asked
 * once, in the constructor. If startReadAhead was called, a DecodeAhead thread takes over calling
 * the proc after the first direct pull; pulls then read its buffer, and seeks and bitrate queries
 * go through it so they do not run alongside a decode. release stops that thread before the
 * plug-in's state and the file are freed.
 */
#include "ProcStream.h"

#include "DecodeAhead.h"
#include "ErrorState.h"
#include "FileSource.h"

#include <cstring>

namespace audiolib {

ProcStream::ProcStream(DWORD freq, DWORD chans, DWORD flags, DWORD ctype, STREAMPROC* proc, void* user,
    const ADDON_FUNCTIONS* funcs)
    : Channel(freq, chans, flags, ctype)
    , m_proc(proc)
    , m_user(user)
    , m_funcs(funcs)
{
    if (!m_funcs)
        return;
    // The struct is seeded with the stream's own rate, channels and resolution, so fields the
    // plug-in leaves alone keep them; only ctype and origres are kept.
    if (m_funcs->GetInfo) {
        BASS_CHANNELINFO own {};
        own.freq = freq;
        own.chans = chans;
        own.origres = m_origres;
        m_funcs->GetInfo(m_user, &own);
        m_pluginCtype = own.ctype;
        m_origres = own.origres;
    }
    if (m_funcs->GetLength) {
        // Cleared first: a -1 length with no error keeps NOTAVAIL, while a set code is remembered
        // for length(). With 8-byte frames, 1 000 000 bytes give 125 000 frames; a trailing
        // partial frame is dropped.
        ErrorState::Set(0);
        QWORD bytes = m_funcs->GetLength(m_user, BASS_POS_BYTE);
        if (bytes != QWORD(-1)) {
            m_length = int64_t(bytes / frameBytes());
        } else if (ErrorState::Get()) {
            m_lengthError = ErrorState::Get();
        }
    }
}

ProcStream::~ProcStream()
{
    release();
}

void ProcStream::attachFile(FileSource* file)
{
    std::lock_guard<std::recursive_mutex> lock(mutex());
    // Attaching the same file again does nothing; a different one frees the previous. The name is
    // copied so the pointer fillInfo gives out stays valid.
    if (m_file != file) {
        delete m_file;
        m_file = file;
        m_fileName = file && file->name() ? file->name() : "";
    }
}

void ProcStream::startReadAhead(size_t capacityBytes)
{
    std::lock_guard<std::recursive_mutex> lock(mutex());
    // Only records the size; the thread is made in produce after the first pull, and once it
    // exists a new size is ignored.
    if (!m_ahead)
        m_aheadBytes = capacityBytes;
}

void ProcStream::release()
{
    // The decoding thread goes first: it may be inside the proc.
    m_aheadRunning = false;
    if (m_ahead)
        m_ahead->stop();
    m_ahead.reset();
    m_aheadBytes = 0;
    // m_funcs is cleared before Free runs, so a query reaching this stream meanwhile finds no
    // functions.
    if (m_funcs && m_funcs->Free) {
        auto* funcs = m_funcs;
        m_funcs = nullptr;
        funcs->Free(m_user);
    }
    m_funcs = nullptr;
    m_proc = nullptr;
    // The stream owns its file and deletes it last, after the decoder reading it is freed.
    delete m_file;
    m_file = nullptr;
}

void ProcStream::fillInfo(BASS_CHANNELINFO* info)
{
    Channel::fillInfo(info);
    info->plugin = m_plugin;
    if (m_pluginCtype)
        info->ctype = m_pluginCtype;
    info->origres = m_origres;
    info->filename = m_fileName.empty() ? nullptr : m_fileName.c_str();
}

int64_t ProcStream::length()
{
    if (m_length < 0)
        return Fail(m_lengthError, int64_t(-1));
    return m_length;
}

bool ProcStream::getAttribute(DWORD attrib, float* value)
{
    {
        std::lock_guard<std::recursive_mutex> lock(mutex());
        if (attrib == BASS_ATTRIB_BITRATE) {
            bool known = false;
            // Bitrate is asked of the plug-in each time; under read-ahead, withDecoder runs the
            // query through the decoding thread's object instead of alongside a decode. Other
            // attributes go to Channel after the lock is released.
            auto query = [&] {
                known = m_funcs && m_funcs->Attribute && m_funcs->Attribute(m_user, attrib, value, FALSE);
            };
            if (m_ahead)
                m_ahead->withDecoder(query);
            else
                query();
            return known ? true : Fail(BASS_ERROR_NOTAVAIL, false);
        }
    }
    return Channel::getAttribute(attrib, value);
}

int64_t ProcStream::produce(float* out, int64_t frames, bool& ended)
{
    if (!m_ahead) {
        int64_t n = produceDirect(out, frames, ended);
        // Read-ahead starts only after a direct pull that did not end and left no partial frame,
        // so the buffer begins exactly at a frame boundary where the caller's pulls stopped.
        if (m_aheadBytes && !ended && m_proc && m_partial.empty()) {
            m_ahead = std::make_unique<DecodeAhead>(m_aheadBytes, frameBytes(),
                [this](void* buffer, DWORD length) { return m_proc(handle(), buffer, length, m_user); });
            m_aheadRunning = true;
        }
        return n;
    }
    size_t bytes = m_ahead->take(reinterpret_cast<uint8_t*>(out), size_t(frames) * frameBytes(), ended);
    return int64_t(bytes / frameBytes());
}

int64_t ProcStream::produceDirect(float* out, int64_t frames, bool& ended)
{
    if (!m_proc || m_procEnded) {
        ended = true;
        return 0;
    }
    const DWORD fb = frameBytes();
    auto* bytes = reinterpret_cast<uint8_t*>(out);
    size_t want = size_t(frames) * fb;
    size_t have = m_partial.size();
    if (have)
        std::memcpy(bytes, m_partial.data(), have);
    m_partial.clear();
    while (have < want) {
        DWORD r = m_proc(handle(), bytes + have, DWORD(want - have), m_user);
        // The END flag is masked off to get the byte count, and a count above what was asked is
        // clamped to it.
        DWORD n = r & ~DWORD(BASS_STREAMPROC_END);
        if (n > want - have)
            n = DWORD(want - have);
        have += n;
        if (r & BASS_STREAMPROC_END) {
            m_procEnded = true;
            ended = true;
            break;
        }
        if (n == 0)
            break; // nothing ready now
    }
    // With 8-byte frames and 20 bytes gathered, 16 are returned as 2 frames and 4 are kept, to be
    // copied to the front of the next pull.
    size_t whole = have - have % fb;
    if (whole < have)
        m_partial.assign(bytes + whole, bytes + have);
    // At the end a dangling partial frame is dropped.
    if (ended)
        m_partial.clear();
    return int64_t(whole / fb);
}

bool ProcStream::seekSource(int64_t frame)
{
    if (!m_ahead)
        return seekDecoder(frame);
    // Waits for a decode in progress (which may be waiting for the file); pulls meanwhile stall.
    return m_ahead->reposition([this, frame] { return seekDecoder(frame); });
}

bool ProcStream::seekDecoder(int64_t frame)
{
    QWORD pos = QWORD(frame) * frameBytes();
    if (!m_funcs) {
        // Engine-fed streams can only start again from the top.
        if (frame != 0 || !m_proc)
            return Fail(BASS_ERROR_NOTAVAIL, false);
    } else {
        ErrorState::Set(0);
        // A plug-in that refuses without setting an error reports BASS_ERROR_POSITION; a missing
        // or failing SetPosition reports BASS_ERROR_NOTAVAIL.
        if (m_funcs->CanSetPosition && !m_funcs->CanSetPosition(m_user, pos, BASS_POS_BYTE)) {
            if (ErrorState::Get() == 0)
                ErrorState::Set(BASS_ERROR_POSITION);
            return false;
        }
        if (!m_funcs->SetPosition || m_funcs->SetPosition(m_user, pos, BASS_POS_BYTE) == QWORD(-1)) {
            if (ErrorState::Get() == 0)
                ErrorState::Set(BASS_ERROR_NOTAVAIL);
            return false;
        }
    }
    // After a successful seek the end flag and partial bytes are cleared, so the next pull calls
    // the proc again from the new position.
    m_procEnded = false;
    m_partial.clear();
    return true;
}

} // namespace audiolib
