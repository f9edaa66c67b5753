#pragma once

#include <nan.h>

// The one-line methods of the script's AudioPlayer: each converts its one argument (if it takes
// one) and hands it to a single engine call. They come from one table, so every argument of a kind
// goes through the same conversion.
class NodeSetters {
public:
    // Puts the table's method called name on the prototype; false when the table has no such name.
    static bool Install(v8::Local<v8::FunctionTemplate> tpl, const char* name);
};
