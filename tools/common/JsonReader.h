// A small strict JSON reader for zedctl's --json answers, in the verification kit and the
// tests (RFC 8259: one value, no trailing commas, no comments, strings with every escape,
// UTF-8 in and out).
#pragma once

#include <string>
#include <vector>

namespace zedjson {

struct JsonValue {
    enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } eKind = NUL;
    bool bValue = false;
    double dValue = 0;
    std::string text;  // UTF-8
    std::vector<JsonValue> elements;
    std::vector<std::pair<std::string, JsonValue>> members;  // in the order written

    // The member of that name; a null value when there is none (or this is no object).
    const JsonValue& operator[](const std::string& name) const;
    bool Has(const std::string& name) const;
};

// Parses exactly one value with nothing but white space around it; false (and *pError) when
// the text is not JSON.
bool ParseJson(const std::string& text, JsonValue* pValue, std::string* pError);

}  // namespace zedjson
