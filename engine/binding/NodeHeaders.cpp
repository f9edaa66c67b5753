/*
 * Converts headers between script objects and an ordered list of name-value pairs. Read walks the
 * object's own property names in their enumeration order, and ToObject merges repeated names
 * before it builds the object.
 */
#include "binding/NodeHeaders.h"

#include "binding/NodeArguments.h"
#include "binding/NodeProperties.h"

#include <unordered_map>

NodeHeaders::List NodeHeaders::Read(v8::Local<v8::Value> value)
{
    List headers;
    if (!value->IsObject())
        return headers;
    v8::Local<v8::Object> object = value.As<v8::Object>();
    v8::Local<v8::Array> names;
    if (!Nan::GetOwnPropertyNames(object).ToLocal(&names))
        return headers;
    for (uint32_t i = 0; i < names->Length(); ++i) {
        v8::Local<v8::Value> name;
        v8::Local<v8::Value> field;
        // An entry whose name or value cannot be read is skipped, not turned into an empty header.
        if (!Nan::Get(names, i).ToLocal(&name) || !Nan::Get(object, name).ToLocal(&field))
            continue;
        // Both pass through ToString, so a value 5 becomes "5" and a null value becomes "".
        headers.emplace_back(NodeArguments::ToString(name), NodeArguments::ToString(field));
    }
    return headers;
}

v8::Local<v8::Object> NodeHeaders::ToObject(const List& headers)
{
    // Keys in the order the names first appear, as the client sent them.
    List joined;
    std::unordered_map<std::string, std::size_t> position;
    for (const auto& header : headers) {
        // emplace inserts only for a new name, so found.second tells a first sight from a repeat;
        // e.g. Accept: a, X: 1, Accept: b gives Accept "a, b" then X "1".
        auto found = position.emplace(header.first, joined.size());
        if (found.second)
            joined.push_back(header);
        else
            joined[found.first->second].second += ", " + header.second;
    }
    v8::Local<v8::Object> object = Nan::New<v8::Object>();
    for (const auto& header : joined)
        NodeProperties::SetNamedString(object, header.first, header.second);
    return object;
}
