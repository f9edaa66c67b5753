#include "util/JsonDocument.h"

std::shared_ptr<JsonDocument> JsonDocument::Parse(const std::string& text)
{
    // In-situ parsing stops at a NUL, which would accept whatever follows one.
    if (text.find('\0') != std::string::npos)
        return nullptr;
    std::shared_ptr<JsonDocument> json(new JsonDocument());
    json->m_buffer.assign(text.begin(), text.end());
    json->m_buffer.push_back('\0');
    // In-situ parsing leaves string values inside m_buffer, which lives as long as the document.
    json->m_document.ParseInsitu(json->m_buffer.data());
    if (json->m_document.HasParseError())
        return nullptr;
    return json;
}
