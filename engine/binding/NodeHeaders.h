#pragma once

#include <nan.h>

#include <string>
#include <utility>
#include <vector>

// Header objects of the script: every own property becomes one header, name and value as strings.
class NodeHeaders {
public:
    using List = std::vector<std::pair<std::string, std::string>>;

    // Anything but an object gives no headers.
    static List Read(v8::Local<v8::Value> value);
    // An object with one property per header, in order; repeated names are joined with ", ".
    static v8::Local<v8::Object> ToObject(const List& headers);
};
