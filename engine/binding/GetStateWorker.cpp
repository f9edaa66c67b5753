/*
 * Copies the player's state into a record in Execute, then answers callback(null, state) built
 * from it.
 */
#include "binding/GetStateWorker.h"

#include "binding/StateObject.h"
#include "player/AudioPlayer.h"

GetStateWorker::GetStateWorker(v8::Local<v8::Value> callback)
    : AudioAsyncWorker(callback)
{
}

void GetStateWorker::Execute()
{
    AudioPlayer::GetShared()->state(m_record);
}

void GetStateWorker::HandleOKCallback()
{
    Nan::HandleScope scope;
    v8::Local<v8::Object> state = Nan::New<v8::Object>();
    // ExactBuffered has Fill write the buffered value without rounding.
    StateObject::Fill(state, m_record, StateObject::ExactBuffered);
    v8::Local<v8::Value> argv[] = {Nan::Null(), state};
    callBack(2, argv);
}
