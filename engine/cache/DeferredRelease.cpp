/*
 * Marks buffering threads with a thread-local flag; on them, the destructor hands each kept
 * reference to the buffering notifier.
 */
#include "cache/DeferredRelease.h"

#include "cache/BufferingNotifier.h"

namespace {
thread_local bool t_bufferingThread = false;
}

void DeferredRelease::MarkBufferingThread()
{
    t_bufferingThread = true;
}

DeferredRelease::~DeferredRelease()
{
    if (!t_bufferingThread)
        return;
    for (auto& reference : m_kept)
        BufferingNotifier::Shared().release(std::move(reference));
}
