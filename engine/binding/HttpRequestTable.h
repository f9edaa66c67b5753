#pragma once

#include "net/AsyncHttpRequest.h"
#include "util/RankedMutex.h"

#include <cstdint>
#include <map>
#include <memory>

// The requests of the local HTTP server that wait for the script's answer, by id.
class HttpRequestTable {
public:
    // False (and not inserted) when the table already holds limit requests.
    static bool Insert(const std::shared_ptr<AsyncHttpRequest>& request, std::size_t limit);
    static std::shared_ptr<AsyncHttpRequest> Find(uint64_t id);
    static void Remove(uint64_t id);
    static std::size_t Count();

private:
    static RankedMutex s_mutex;
    static std::map<uint64_t, std::shared_ptr<AsyncHttpRequest>> s_requests;
};
