#pragma once

#include "binding/AudioAsyncWorker.h"
#include "net/HttpSession.h"

#include <cstdint>
#include <string>

// Answers a request with the content of a local file, streamed by the engine.
class SendFileHttpServerWorker : public AudioAsyncWorker {
public:
    SendFileHttpServerWorker(v8::Local<v8::Value> callback, uint64_t id, HttpHeaderList headers, std::string path);
    void Execute() override;

protected:
    void HandleOKCallback() override;

private:
    uint64_t m_id;
    HttpHeaderList m_headers;
    std::string m_path;
};
