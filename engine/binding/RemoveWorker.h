#pragma once

#include "binding/AudioAsyncWorker.h"

#include <string>

// Removes an item from the player, starting the next one.
class RemoveWorker : public AudioAsyncWorker {
public:
    RemoveWorker(const std::string& identifier, v8::Local<v8::Value> callback);
    void Execute() override;

private:
    std::string m_identifier;
};
