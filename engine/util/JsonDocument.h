#pragma once

#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <vector>

// A parsed JSON document that owns the text its string values point into.
class JsonDocument {
public:
    // Empty pointer on any parse error, including empty text and trailing garbage.
    static std::shared_ptr<JsonDocument> Parse(const std::string& text);

    const rapidjson::Document& document() const { return m_document; }
    rapidjson::Document& document() { return m_document; }

    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

private:
    JsonDocument() = default;

    std::vector<char> m_buffer;
    rapidjson::Document m_document;
};
