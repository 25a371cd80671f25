// A small SVG writer for the report's plot: one element a line, attributes in
// the order given, text and attribute values escaped for XML, numbers with one
// decimal. Bytes that are not UTF-8, and control characters XML does not
// allow, become U+FFFD, so the document is always well-formed. Portable.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/answers/utf8.h"

class SvgWriter {
public:
    struct Attribute {
        Attribute(const char *name, std::string value) : name(name), value(std::move(value)) {}
        Attribute(const char *name, const char *value) : name(name), value(value) {}
        Attribute(const char *name, double value) : name(name), value(number(value)) {}
        const char *name;
        std::string value;
    };
    using Attributes = std::vector<Attribute>;

    // One decimal, as every coordinate in the document.
    static std::string number(double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", v);
        return text;
    }

    SvgWriter() : out_("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") {}
    std::string &text() { return out_; }

    // <name ...> and </name>, around the elements written between them.
    SvgWriter &open(const char *name, const Attributes &attributes = {}) {
        start(name, attributes);
        out_ += ">\n";
        return *this;
    }
    SvgWriter &close(const char *name) {
        out_ += "</" + std::string(name) + ">\n";
        return *this;
    }
    // <name .../>
    SvgWriter &element(const char *name, const Attributes &attributes) {
        start(name, attributes);
        out_ += "/>\n";
        return *this;
    }
    // <name ...>text</name>
    SvgWriter &element(const char *name, const Attributes &attributes, const std::string &text) {
        start(name, attributes);
        out_ += '>' + escaped(text) + "</" + name + ">\n";
        return *this;
    }
    // <name ...><title>title</title></name>: what a viewer shows on hovering over it.
    SvgWriter &titled(const char *name, const Attributes &attributes, const std::string &title) {
        start(name, attributes);
        out_ += "><title>" + escaped(title) + "</title></" + name + ">\n";
        return *this;
    }

    // text as XML character data or an attribute value.
    static std::string escaped(const std::string &text) {
        std::string out;
        const auto *p = reinterpret_cast<const unsigned char *>(text.data());
        for (std::size_t i = 0; i < text.size();) {
            const unsigned char c = p[i];
            const std::size_t len = utf8_length(p + i, text.size() - i);
            if (len == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
                out += REPLACEMENT_CHARACTER;
                ++i;
                continue;
            }
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.append(text, i, len);
            }
            i += len;
        }
        return out;
    }

private:
    void start(const char *name, const Attributes &attributes) {
        out_ += '<';
        out_ += name;
        for (const Attribute &a : attributes) out_ += ' ' + std::string(a.name) + "=\"" + escaped(a.value) + '"';
    }

    std::string out_;
};
