#pragma once

#include "net/NetworkRequestContext.h"
#include "util/RankedMutex.h"

#include <curl/curl.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

// Runs every request of the script concurrently on one thread ("Network Manager")
// over one libcurl multi handle. Other threads only hand work over through the lists
// below and wake the thread.
class NetworkRequestManager {
public:
    static std::shared_ptr<NetworkRequestManager> GetShared();

    NetworkRequestManager();
    ~NetworkRequestManager();
    NetworkRequestManager(const NetworkRequestManager&) = delete;
    NetworkRequestManager& operator=(const NetworkRequestManager&) = delete;

    void request(const std::shared_ptr<NetworkRequestContext>& context);
    void cancel(int id);
    // Cancels every running request and drops the ones not started yet.
    void initialize();
    void setEventCallbacks(NetworkRequestContext::ProgressCallback progress,
        NetworkRequestContext::CompletedCallback completed, NetworkRequestContext::EventSourceCallback eventSource);
    void tickle();
    void stop();

private:
    static std::shared_ptr<NetworkRequestManager> CreateSingletonStatic();
    void run();
    void finishTransfers();
    void takeOverWork();

    std::thread m_thread;
    RankedMutex m_mutex {LockRank::NetworkRequestManager, "networkRequestManager"};
    std::map<int, std::shared_ptr<NetworkRequestContext>> m_active;
    std::vector<std::shared_ptr<NetworkRequestContext>> m_pending;
    std::vector<int> m_cancelled;
    CURLM* m_multi = nullptr;
    std::atomic<bool> m_running {true};

    NetworkRequestContext::ProgressCallback m_progressCallback;
    NetworkRequestContext::CompletedCallback m_completedCallback;
    NetworkRequestContext::EventSourceCallback m_eventSourceCallback;
};
