#pragma once

#include "binding/AudioAsyncWorker.h"

// Starts the local HTTP server (made on first use); answers the port it listens on, or -1.
class StartHttpServerWorker : public AudioAsyncWorker {
public:
    StartHttpServerWorker(v8::Local<v8::Value> callback, int port);
    void Execute() override;

protected:
    void HandleOKCallback() override;

private:
    int m_port;
    int m_listeningPort = -1;
};
