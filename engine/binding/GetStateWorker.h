#pragma once

#include "binding/AudioAsyncWorker.h"
#include "player/StateRecord.h"

// Answers the player's current state record (with "buffered" unrounded).
class GetStateWorker : public AudioAsyncWorker {
public:
    explicit GetStateWorker(v8::Local<v8::Value> callback);
    void Execute() override;

protected:
    void HandleOKCallback() override;

private:
    StateRecord m_record;
};
