/*
 * Keeps the waiting HTTP requests in one static map, guarded by a ranked mutex that each call
 * holds while it reads or changes the map.
 */
#include "binding/HttpRequestTable.h"

RankedMutex HttpRequestTable::s_mutex {LockRank::HttpRequestTable, "httpRequestTable"};
std::map<uint64_t, std::shared_ptr<AsyncHttpRequest>> HttpRequestTable::s_requests;

bool HttpRequestTable::Insert(const std::shared_ptr<AsyncHttpRequest>& request, std::size_t limit)
{
    std::lock_guard<RankedMutex> lock(s_mutex);
    // The limit is checked before the id is looked up, so a full table refuses even an id it
    // already holds; below the limit, the same id replaces its entry.
    if (s_requests.size() >= limit)
        return false;
    s_requests[request->id()] = request;
    return true;
}

std::shared_ptr<AsyncHttpRequest> HttpRequestTable::Find(uint64_t id)
{
    std::lock_guard<RankedMutex> lock(s_mutex);
    auto found = s_requests.find(id);
    // A copy of the shared_ptr is returned, so a caller can still use a request that is removed
    // meanwhile.
    return found == s_requests.end() ? nullptr : found->second;
}

void HttpRequestTable::Remove(uint64_t id)
{
    std::lock_guard<RankedMutex> lock(s_mutex);
    // Erasing an unknown id does nothing.
    s_requests.erase(id);
}

std::size_t HttpRequestTable::Count()
{
    std::lock_guard<RankedMutex> lock(s_mutex);
    return s_requests.size();
}
