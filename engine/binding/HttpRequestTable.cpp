#include "binding/HttpRequestTable.h"

std::mutex HttpRequestTable::s_mutex;
std::map<uint64_t, std::shared_ptr<AsyncHttpRequest>> HttpRequestTable::s_requests;

void HttpRequestTable::Insert(const std::shared_ptr<AsyncHttpRequest>& request)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_requests[request->id()] = request;
}

std::shared_ptr<AsyncHttpRequest> HttpRequestTable::Find(uint64_t id)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    auto found = s_requests.find(id);
    return found == s_requests.end() ? nullptr : found->second;
}

void HttpRequestTable::Remove(uint64_t id)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_requests.erase(id);
}

std::size_t HttpRequestTable::Count()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_requests.size();
}
