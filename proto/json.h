#pragma once
// JSON text of the wire records. The writer is ours because its text rules
// (key order, omitted empties, HTML-safe escapes) are the protocol's; the
// reader sits on nlohmann's parser.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "proto/records.h"
#include "stream/error.h"

namespace vorlek {

// Appends s as a JSON string literal: standard escapes, "<", ">", "&",
// U+2028 and U+2029 as \uXXXX, each byte of invalid UTF-8 as U+FFFD.
void appendJsonString(std::string& out, std::string_view s);

std::string toJson(const Msg& m);
std::string toJson(const Chat& c);
std::string toJson(const Room& r);
std::string toJson(const User& u);

// Parses one message. Unknown keys are ignored whatever their value, null or
// missing keys leave a field empty, a wrong type, a fraction or an
// out-of-range integer fails. Invalid UTF-8 and unpaired surrogates in
// strings read as U+FFFD. A field takes its exact key, else a key that
// differs only in ASCII case; of several such keys the last one counts.
Error fromJson(std::string_view text, Msg& out);

// The value of key in obj: exact name first, then ignoring ASCII case.
// nullptr when absent.
const nlohmann::json* findKey(const nlohmann::json& obj, std::string_view key);

}  // namespace vorlek
