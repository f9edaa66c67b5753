/*
 * Copies the player's queue identifiers in Execute and answers callback(null, array of strings) on
 * the main thread.
 */
#include "binding/GetQueueWorker.h"

#include "player/AudioPlayer.h"

GetQueueWorker::GetQueueWorker(v8::Local<v8::Value> callback)
    : AudioAsyncWorker(callback)
{
}

void GetQueueWorker::Execute()
{
    m_identifiers = AudioPlayer::GetShared()->queue();
}

void GetQueueWorker::HandleOKCallback()
{
    Nan::HandleScope scope;
    v8::Local<v8::Array> queue = Nan::New<v8::Array>(static_cast<int>(m_identifiers.size()));
    // Identifiers keep the player's order, and an empty queue answers an empty array.
    for (size_t i = 0; i < m_identifiers.size(); ++i)
        Nan::Set(queue, static_cast<uint32_t>(i), Nan::New(m_identifiers[i]).ToLocalChecked());
    v8::Local<v8::Value> argv[] = {Nan::Null(), queue};
    callBack(2, argv);
}
