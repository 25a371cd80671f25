// A small JSON writer for the report: compact, one value after another, with
// strings escaped as JSON requires. Bytes that are not UTF-8 become U+FFFD, so
// the document is always valid UTF-8. Portable.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "host/answers/utf8.h"

// Appends JSON text to one string in call order, placing commas from two flags instead of a stack
// of open containers. Keys, values and opening brackets pass through separate() before they write
// anything, while closing brackets skip it. The caller balances the begin and end calls and gives
// each object member its key() before its value: key("a"), value(1), key("b"), value(2) inside an
// object gives {"a":1,"b":2}.
class JsonWriter {
public:
    // The writer's own buffer, not a copy, so edits through this reference change the document.
    std::string &text() { return out_; }

    JsonWriter &begin_object() { return open('{'); }
    JsonWriter &end_object() { return close('}'); }
    JsonWriter &begin_array() { return open('['); }
    JsonWriter &end_array() { return close(']'); }
    // The key of the next member of an object.
    JsonWriter &key(const std::string &k) {
        separate();
        string_text(k);
        out_ += ':';
        after_key_ = true;
        return *this;
    }
    JsonWriter &value(const std::string &s) {
        separate();
        string_text(s);
        return *this;
    }
    // Without this overload a literal would choose value(bool), since a built-in conversion beats
    // one to std::string. s must not be null.
    JsonWriter &value(const char *s) { return value(std::string(s)); }
    JsonWriter &value(std::int64_t v) {
        separate();
        out_ += std::to_string(v);
        return *this;
    }
    // Keeps a plain int from being ambiguous between the int64_t and bool overloads.
    JsonWriter &value(int v) { return value(std::int64_t(v)); }
    JsonWriter &value(bool v) {
        separate();
        out_ += v ? "true" : "false";
        return *this;
    }
    JsonWriter &null() {
        separate();
        out_ += "null";
        return *this;
    }
    JsonWriter &value(const std::optional<int> &v) { return v ? value(*v) : null(); }

private:
    JsonWriter &open(char c) {
        separate();
        out_ += c;
        first_ = true;
        return *this;
    }
    JsonWriter &close(char c) {
        out_ += c;
        // The closed container is itself an element of its parent, so the next sibling needs a
        // comma, even after an empty one: [[],1].
        first_ = false;
        return *this;
    }
    void separate() {
        // A value right after its key takes no comma and uses up the flag.
        if (after_key_) after_key_ = false;
        else if (!first_) out_ += ',';
        first_ = false;
    }
    void string_text(const std::string &s) {
        out_ += '"';
        const auto *p = reinterpret_cast<const unsigned char *>(s.data());
        const size_t n = s.size();
        for (size_t i = 0; i < n;) {
            const unsigned char c = p[i];
            if (c < 0x80) {
                switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                default:
                    if (c < 0x20) {
                        char e[8];
                        std::snprintf(e, sizeof e, "\\u%04x", c);
                        out_ += e;
                    } else {
                        out_ += char(c);
                    }
                }
                ++i;
                continue;
            }
            // A whole UTF-8 sequence as it is; anything else as U+FFFD.
            const size_t len = utf8_length(p + i, n - i);
            if (len == 0) {
                out_ += REPLACEMENT_CHARACTER;
                // Skips a single byte, so a whole sequence right after a bad byte is still kept.
                ++i;
            } else {
                out_.append(s, i, len);
                i += len;
            }
        }
        out_ += '"';
    }
    std::string out_;
    bool first_ = true, after_key_ = false;
};
