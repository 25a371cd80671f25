// A small SVG writer for the report's plot: one element a line, attributes in
// the order given, text and attribute values escaped for XML, numbers with one
// decimal. Portable.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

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

private:
    void start(const char *name, const Attributes &attributes) {
        out_ += '<';
        out_ += name;
        for (const Attribute &a : attributes) out_ += ' ' + std::string(a.name) + "=\"" + escaped(a.value) + '"';
    }
    static std::string escaped(const std::string &text) {
        std::string out;
        for (char c : text) switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
            }
        return out;
    }

    std::string out_;
};
