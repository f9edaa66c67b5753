#pragma once

#include "player/StateRecord.h"

#include <nan.h>

// The script's state object: the record's values under their keys, in the order scripts expect.
class StateObject {
public:
    enum Buffered { RoundBuffered, ExactBuffered };
    static void Fill(v8::Local<v8::Object> object, const StateRecord& record, Buffered buffered);
};
