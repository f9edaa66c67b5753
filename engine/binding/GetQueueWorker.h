#pragma once

#include "binding/AudioAsyncWorker.h"

#include <string>
#include <vector>

// Answers the identifiers of the current and the next item.
class GetQueueWorker : public AudioAsyncWorker {
public:
    explicit GetQueueWorker(v8::Local<v8::Value> callback);
    void Execute() override;

protected:
    void HandleOKCallback() override;

private:
    std::vector<std::string> m_identifiers;
};
