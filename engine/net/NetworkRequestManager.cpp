/*
 * Runs every HTTP transfer on one background thread over a single libcurl multi handle. Other
 * threads only queue work under m_mutex, through request() and cancel(), and then wake the loop
 * with tickle(). The loop in run() performs transfers, reaps finished ones in finishTransfers(),
 * waits in curl_multi_poll, then moves queued and cancelled work into the multi handle in
 * takeOverWork(). m_active maps each script id to the context that currently owns it. stop()
 * clears the running flag once and joins the thread, and the singleton registers it to run at
 * process exit.
 */
#include "net/NetworkRequestManager.h"

#include "net/NetworkRequest.h"
#include "util/Logger.h"
#include "util/Singleton.h"

#include <pthread.h>

#include <cstdlib>

std::shared_ptr<NetworkRequestManager> NetworkRequestManager::GetShared()
{
    // The manager is created on first use through CreateSingletonStatic.
    return ProcessSingleton<NetworkRequestManager>(&NetworkRequestManager::CreateSingletonStatic);
}

std::shared_ptr<NetworkRequestManager> NetworkRequestManager::CreateSingletonStatic()
{
    auto manager = std::make_shared<NetworkRequestManager>();
    // At process exit the loop thread is stopped and joined. A later stop() from the destructor
    // does nothing because m_running was already exchanged.
    std::atexit([]() { GetShared()->stop(); });
    return manager;
}

NetworkRequestManager::NetworkRequestManager()
{
    NetworkRequest::InitializeLibrary();
    m_multi = curl_multi_init();
    // The thread starts last, after m_multi exists, because run() calls curl_multi_perform on it
    // at once.
    m_thread = std::thread([this]() { run(); });
}

NetworkRequestManager::~NetworkRequestManager()
{
    // The loop thread is joined first, so nothing else touches m_multi or m_active while handles
    // are removed; contexts still active are released without complete().
    stop();
    for (auto& entry : m_active)
        curl_multi_remove_handle(m_multi, entry.second->handle());
    m_active.clear();
    curl_multi_cleanup(m_multi);
}

void NetworkRequestManager::request(const std::shared_ptr<NetworkRequestContext>& context)
{
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        // The callbacks are copied into the context under the lock. A later setEventCallbacks only
        // reaches requests queued after it.
        context->setEventCallbacks(m_progressCallback, m_completedCallback, m_eventSourceCallback);
        m_pending.push_back(context);
    }
    // Wakes curl_multi_poll, so the context starts without waiting out the 10 s poll timeout.
    tickle();
}

void NetworkRequestManager::cancel(int id)
{
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        // Only the id is recorded and matched later on the loop thread. An id that is not active
        // at that point (finished, or never started) is ignored.
        m_cancelled.push_back(id);
    }
    tickle();
}

void NetworkRequestManager::initialize()
{
    std::vector<std::shared_ptr<NetworkRequestContext>> dropped;
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        // Running requests are only marked; the loop thread removes their handles and completes
        // them as cancelled.
        for (auto& entry : m_active)
            m_cancelled.push_back(entry.first);
        // The swap empties m_pending under the lock, so the dropped contexts are completed outside
        // it.
        dropped.swap(m_pending);
    }
    // Never started: they complete with the status they have, 0.
    for (auto& context : dropped)
        context->complete(false);
    tickle();
}

void NetworkRequestManager::setEventCallbacks(NetworkRequestContext::ProgressCallback progress,
    NetworkRequestContext::CompletedCallback completed, NetworkRequestContext::EventSourceCallback eventSource)
{
    std::lock_guard<RankedMutex> lock(m_mutex);
    m_progressCallback = std::move(progress);
    m_completedCallback = std::move(completed);
    m_eventSourceCallback = std::move(eventSource);
}

void NetworkRequestManager::tickle()
{
    curl_multi_wakeup(m_multi);
}

void NetworkRequestManager::stop()
{
    // exchange makes stop idempotent, since both the atexit handler and the destructor call it.
    if (!m_running.exchange(false))
        return;
    tickle();
    if (m_thread.joinable())
        m_thread.join();
}

void NetworkRequestManager::run()
{
    pthread_setname_np(pthread_self(), "Network Manager");
    while (m_running) {
        int running = 0;
        CURLMcode result = curl_multi_perform(m_multi, &running);
        // Finished transfers are reaped right after perform, before the wait, so their completion
        // is not delayed by the poll.
        finishTransfers();
        // After a failed perform, wait briefly rather than spin.
        curl_multi_poll(m_multi, nullptr, 0, result == CURLM_OK ? 10000 : 100, nullptr);
        // Work handed over during the wait is added here and runs on the next perform.
        takeOverWork();
    }
}

void NetworkRequestManager::finishTransfers()
{
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL* handle = message->easy_handle;
        CURLcode result = message->data.result;
        char* pointer = nullptr;
        // The handle's private pointer is read back as the owning context; the handle is then
        // removed from the multi handle.
        curl_easy_getinfo(handle, CURLINFO_PRIVATE, &pointer);
        auto* raw = reinterpret_cast<NetworkRequestContext*>(pointer);
        curl_multi_remove_handle(m_multi, handle);

        std::shared_ptr<NetworkRequestContext> context;
        {
            std::lock_guard<RankedMutex> lock(m_mutex);
            auto found = m_active.find(raw->id());
            // Only the context that still owns this id is completed. If the map holds a different
            // context or none, the message is dropped, so no request completes twice.
            if (found != m_active.end() && found->second.get() == raw) {
                context = found->second;
                m_active.erase(found);
            }
        }
        if (context) {
            context->setCompletionCode(result);
            context->complete(false);
        }
    }
}

void NetworkRequestManager::takeOverWork()
{
    std::vector<std::shared_ptr<NetworkRequestContext>> cancelled;
    std::vector<std::shared_ptr<NetworkRequestContext>> failed;
    {
        std::lock_guard<RankedMutex> lock(m_mutex);
        for (auto& context : m_pending) {
            // A context without a handle, or one the multi handle refuses, is completed below with
            // CURLE_FAILED_INIT.
            if (!context->handle() || curl_multi_add_handle(m_multi, context->handle()) != CURLM_OK) {
                failed.push_back(context);
                continue;
            }
            // operator[] creates an empty slot for an id that is not running.
            auto& slot = m_active[context->id()];
            if (slot) {
                // The script reused an id that is still running: the older request is cancelled.
                curl_multi_remove_handle(m_multi, slot->handle());
                cancelled.push_back(slot);
            }
            slot = context;
        }
        m_pending.clear();
        // Cancels are matched after the pending requests are added. A request and its cancel that
        // arrive within the same wait therefore still cancel.
        for (int id : m_cancelled) {
            auto found = m_active.find(id);
            if (found == m_active.end())
                continue;
            Logger::Log(LogDebug, "Networking: Cancelling request %d.", id);
            curl_multi_remove_handle(m_multi, found->second->handle());
            cancelled.push_back(found->second);
            m_active.erase(found);
        }
        m_cancelled.clear();
    }
    // Completion posts events and touches files: done outside the lock.
    for (auto& context : cancelled)
        context->complete(true);
    for (auto& context : failed) {
        // The failure code is set before complete(), so the completion reports it.
        context->setCompletionCode(CURLE_FAILED_INIT);
        context->complete(false);
    }
}
