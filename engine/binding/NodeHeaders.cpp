#include "binding/NodeHeaders.h"

#include "binding/NodeArguments.h"
#include "binding/NodeProperties.h"

#include <map>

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
        if (!Nan::Get(names, i).ToLocal(&name) || !Nan::Get(object, name).ToLocal(&field))
            continue;
        headers.emplace_back(NodeArguments::ToString(name), NodeArguments::ToString(field));
    }
    return headers;
}

v8::Local<v8::Object> NodeHeaders::ToObject(const List& headers)
{
    std::map<std::string, std::string> joined;
    for (const auto& header : headers) {
        auto found = joined.find(header.first);
        if (found == joined.end())
            joined.emplace(header.first, header.second);
        else
            found->second += ", " + header.second;
    }
    v8::Local<v8::Object> object = Nan::New<v8::Object>();
    for (const auto& header : joined)
        NodeProperties::SetString(object, header.first.c_str(), header.second);
    return object;
}
