// Fuzz target for the report's document writers (host/answers/json.h, svg.h)
// on any text, as a clip's name may hold any bytes: the JSON must parse as
// strict JSON, the SVG's text and attribute values as XML, both must be valid
// UTF-8, and each string must read back as given, with every byte that is not
// part of a well-formed UTF-8 sequence (and, in XML, every control character
// it does not allow) read as U+FFFD.
//
// Input: a list of operations, one byte each (the byte % 8), with the bytes of
// a string after a string's operation (its length first, one byte), the bytes
// of a number after a number's.
//
// Built twice: with libFuzzer (fuzz/CMakeLists.txt), and into the native tests,
// which replay the corpus and the regression cases through this entry point.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/answers/json.h"
#include "host/answers/svg.h"

namespace {

[[noreturn]] void broken(const char *what, const std::string &text) {
    std::fprintf(stderr, "writers_fuzz: %s: %s\n", what, text.substr(0, 200).c_str());
    std::abort();
}

// What a reader of the document must get back for s: s with each ill-formed
// byte (and, for XML, each control character but tab, newline and carriage
// return) as U+FFFD.
std::string readable(const std::string &s, bool xml) {
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = utf8_length(p + i, s.size() - i);
        if (len == 0 || (xml && p[i] < 0x20 && p[i] != '\t' && p[i] != '\n' && p[i] != '\r')) {
            out += REPLACEMENT_CHARACTER;
            ++i;
        } else {
            out.append(s, i, len);
            i += len;
        }
    }
    return out;
}

void check_utf8(const std::string &doc) {
    const auto *p = reinterpret_cast<const unsigned char *>(doc.data());
    for (std::size_t i = 0; i < doc.size();) {
        const std::size_t len = utf8_length(p + i, doc.size() - i);
        if (len == 0) broken("not UTF-8", doc.substr(i));
        i += len;
    }
}

// A strict JSON reader, of what the writer may write: objects, arrays,
// strings, integers, true, false, null. It collects the strings it reads.
class Json {
public:
    Json(const std::string &doc, std::vector<std::string> &strings) : s_(doc), strings_(strings) {}
    void document() {
        value();
        if (at_ != s_.size()) fail("text after the value");
    }

private:
    [[noreturn]] void fail(const char *what) { broken(what, s_.substr(at_)); }
    char peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }
    void expect(char c) {
        if (peek() != c) fail("unexpected character");
        ++at_;
    }
    void value() {
        switch (peek()) {
        case '{':
            ++at_;
            if (peek() == '}') { ++at_; return; }
            for (;;) {
                string();
                expect(':');
                value();
                if (peek() == '}') { ++at_; return; }
                expect(',');
            }
        case '[':
            ++at_;
            if (peek() == ']') { ++at_; return; }
            for (;;) {
                value();
                if (peek() == ']') { ++at_; return; }
                expect(',');
            }
        case '"': string(); return;
        case 't': word("true"); return;
        case 'f': word("false"); return;
        case 'n': word("null"); return;
        default: integer();
        }
    }
    void word(const char *w) {
        if (s_.compare(at_, std::char_traits<char>::length(w), w) != 0) fail("not a value");
        at_ += std::char_traits<char>::length(w);
    }
    void integer() {
        if (peek() == '-') ++at_;
        if (peek() == '0') { ++at_; return; }
        if (peek() < '1' || peek() > '9') fail("not a value");
        while (peek() >= '0' && peek() <= '9') ++at_;
    }
    void string() {
        expect('"');
        std::string out;
        for (;;) {
            if (at_ >= s_.size()) fail("unterminated string");
            const unsigned char c = static_cast<unsigned char>(s_[at_++]);
            if (c == '"') break;
            if (c < 0x20) fail("a control character in a string");
            if (c != '\\') { out += char(c); continue; }
            const char e = peek();
            ++at_;
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (at_ + 4 > s_.size()) fail("short \\u escape");
                const unsigned long cp = std::strtoul(s_.substr(at_, 4).c_str(), nullptr, 16);
                at_ += 4;
                if (cp >= 0x20) fail("a \\u escape the writer does not make");
                out += char(cp);
                break;
            }
            default: fail("not an escape");
            }
        }
        strings_.push_back(out);
    }

    const std::string &s_;
    std::vector<std::string> &strings_;
    std::size_t at_ = 0;
};

// The XML reading of escaped text: entities back to their characters; no
// markup character may stand as itself.
std::string unescaped_xml(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '<' || c == '>' || c == '"') broken("markup in escaped text", text);
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        bool known = false;
        for (const auto &[entity, character] : {std::pair{"&amp;", '&'}, std::pair{"&lt;", '<'},
                                                 std::pair{"&gt;", '>'}, std::pair{"&quot;", '"'}})
            if (text.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                out += character;
                i += std::char_traits<char>::length(entity);
                known = true;
                break;
            }
        if (!known) broken("an & that starts no entity", text.substr(i));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::size_t at = 0;
    const auto byte = [&] { return at < size ? data[at++] : std::uint8_t{0}; };
    const auto text = [&] {
        const std::size_t n = byte();
        std::string s;
        while (s.size() < n && at < size) s += char(data[at++]);
        return s;
    };

    // JSON: every string given, as keys and values of nested objects and arrays.
    JsonWriter json;
    std::vector<std::string> given;
    std::vector<bool> in_object;  // what each open container is
    json.begin_array();
    in_object.push_back(false);
    while (at < size) {
        const int op = byte() % 8;
        const bool object = in_object.back();
        if (op == 0 && in_object.size() < 32) {
            if (object) given.push_back(text()), json.key(given.back());
            json.begin_object();
            in_object.push_back(true);
        } else if (op == 1 && in_object.size() < 32) {
            if (object) given.push_back(text()), json.key(given.back());
            json.begin_array();
            in_object.push_back(false);
        } else if (op == 2 && in_object.size() > 1) {
            object ? json.end_object() : json.end_array();
            in_object.pop_back();
        } else {
            if (object) given.push_back(text()), json.key(given.back());
            if (op == 3) json.value(std::int64_t(std::int32_t(byte() | byte() << 8 | byte() << 16 | byte() << 24)));
            else if (op == 4) json.value(byte() & 1 ? true : false);
            else if (op == 5) json.null();
            else given.push_back(text()), json.value(given.back());
        }
    }
    while (in_object.size() > 1) {
        in_object.back() ? json.end_object() : json.end_array();
        in_object.pop_back();
    }
    json.end_array();
    check_utf8(json.text());
    std::vector<std::string> read;
    Json(json.text(), read).document();
    if (read.size() != given.size()) broken("not every string read back", json.text());
    for (std::size_t i = 0; i < given.size(); ++i)
        if (read[i] != readable(given[i], false)) broken("a string read back otherwise", read[i]);

    // XML: the same strings as text and as attribute values.
    for (const std::string &s : given) {
        const std::string escaped = SvgWriter::escaped(s);
        check_utf8(escaped);
        for (unsigned char c : escaped)
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') broken("a control character XML does not allow", escaped);
        if (unescaped_xml(escaped) != readable(s, true)) broken("text read back otherwise", escaped);
    }
    return 0;
}
