#pragma once

#include "binding/AudioAsyncWorker.h"
#include "net/HttpSession.h"

#include <cstdint>
#include <string>

// Answers a request of the local HTTP server: the whole answer, or (keep-open) its first chunk.
class CompleteHttpRequestWorker : public AudioAsyncWorker {
public:
    CompleteHttpRequestWorker(v8::Local<v8::Value> callback, uint64_t id, int status, HttpHeaderList headers,
        std::string body, bool keepOpen);
    void Execute() override;

protected:
    void HandleOKCallback() override;

private:
    uint64_t m_id;
    int m_status;
    HttpHeaderList m_headers;
    std::string m_body;
    bool m_keepOpen;
};
