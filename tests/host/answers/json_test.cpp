// The report's JSON writer: separators, nulls, and strings escaped so that any
// name gives a valid document in UTF-8.
#include <gtest/gtest.h>

#include "host/answers/json.h"

namespace {

TEST(JsonWriter, NestsAndSeparates) {
    JsonWriter j;
    j.begin_object();
    j.key("a").value(1).key("b").begin_array().value(std::optional<int>{}).value(true).value(-7).end_array();
    j.key("c").begin_object().end_object().key("d").begin_array().end_array();
    j.key("e").begin_array().begin_array().value(1).value(2).end_array().begin_array().end_array().end_array();
    j.end_object();
    EXPECT_EQ(j.text(), R"({"a":1,"b":[null,true,-7],"c":{},"d":[],"e":[[1,2],[]]})");
}

TEST(JsonWriter, EscapesStrings) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain.y4m", "\"plain.y4m\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\there\nline\r", "\"tab\\there\\nline\\r\""},
        {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
        {"\xE7\xB8\x9E.y4m", "\"\xE7\xB8\x9E.y4m\""},         // UTF-8 as it is
        {"\xF0\x9F\x8E\xA5", "\"\xF0\x9F\x8E\xA5\""},          // four bytes
        {"\x8E\xC8", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},          // code page 932 bytes: not UTF-8
        {"\xE7\xB8", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},          // cut short
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},          // overlong
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
    };
    for (const auto &[in, out] : cases) {
        JsonWriter j;
        j.value(in);
        EXPECT_EQ(j.text(), out);
    }
}

}  // namespace
