#pragma once

#include "binding/AudioAsyncWorker.h"

#include <cstdint>
#include <string>

// Sends one chunk of a streamed answer; empty data ends the answer. Answers whether the
// data went to the connection.
class SendDataHttpServerWorker : public AudioAsyncWorker {
public:
    SendDataHttpServerWorker(v8::Local<v8::Value> callback, uint64_t id, std::string data);
    void Execute() override;

protected:
    void HandleOKCallback() override;

private:
    uint64_t m_id;
    std::string m_data;
    bool m_sent = false;
};
