// A check that a document is well-formed XML, as far as an SVG file needs:
// the declaration, processing instructions, comments and CDATA sections, one
// root element, tags properly nested and closed, attributes quoted and unique,
// only the predefined entity and character references, and UTF-8 text.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace xml_check {

// Works on bit patterns: the lead byte gives the number n of bytes to follow, and each of those
// must start with the bits 10. For 0xE2, c >> 4 is 14, so n is 2. A stray continuation byte gives
// -1 and is refused. bad is written on failure alone, so a caller's offset survives a valid
// document.
inline bool valid_utf8(const std::string &s, size_t &bad) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // i + n must still be inside the string, so a sequence cut off by the end fails before s[i
        // + k] is read.
        bool ok = n >= 0 && i + n < s.size();
        for (int k = 1; ok && k <= n; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
        if (!ok) {
            bad = i;
            return false;
        }
        i += n + 1;
    }
    return true;
}

inline bool name_start(char c) {
    // Any byte of a multi-byte character counts as a name character, so a name is not split inside
    // one.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}
inline bool name_char(char c) {
    return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
inline bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace xml_check

// The first problem found, with its byte offset; empty for a well-formed document.
inline std::string xml_problem(const std::string &doc) {
    using namespace xml_check;
    size_t at = 0;
    // Reads at when called, so each check has to report before it moves on.
    auto problem = [&](const std::string &what) { return what + " at byte " + std::to_string(at); };
    // at does double duty here: a failed check leaves the offset of the bad byte in it for the
    // message, and a passed one leaves it at 0 for the parse.
    if (!valid_utf8(doc, at)) return problem("invalid UTF-8");
    auto starts = [&](const char *s) { return doc.compare(at, std::char_traits<char>::length(s), s) == 0; };
    auto skip_space = [&] { while (at < doc.size() && space(doc[at])) ++at; };
    // Returns an empty string without moving when no name starts here; the callers turn that into
    // their own message.
    auto name = [&]() -> std::string {
        if (at >= doc.size() || !name_start(doc[at])) return {};
        const size_t begin = at;
        while (at < doc.size() && name_char(doc[at])) ++at;
        return doc.substr(begin, at - begin);
    };
    // Text up to stop, or an attribute value: '&' only in known references.
    auto text = [&](char stop, bool in_attribute) -> std::string {
        while (at < doc.size() && doc[at] != stop) {
            if (doc[at] == '<') return in_attribute ? problem("'<' in an attribute value") : "";
            if (!in_attribute && starts("]]>")) return problem("']]>' in text");
            if (doc[at] == '&') {
                // The search runs on through the rest of the document, so "a & b;" yields the
                // reference " b" and is refused as unknown, not as unterminated.
                const size_t end = doc.find(';', at);
                if (end == std::string::npos) return problem("an unterminated reference");
                const std::string ref = doc.substr(at + 1, end - at - 1);
                static const std::set<std::string> known = {"amp", "lt", "gt", "quot", "apos"};
                bool ok = known.count(ref) > 0;
                // "&#x41;" leaves the digits "41" and passes. "&#;" fails on the size test, which
                // also guards ref[1], and "&#x;" fails because no digits remain.
                if (!ok && ref.size() > 1 && ref[0] == '#') {
                    const bool hex = ref[1] == 'x';
                    const std::string digits = ref.substr(hex ? 2 : 1);
                    ok = !digits.empty() &&
                         digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") ==
                             std::string::npos;
                }
                if (!ok) return problem("an unknown reference &" + ref + ";");
                at = end + 1;
            } else {
                ++at;
            }
        }
        return "";
    };
    // Comments, processing instructions and (in content) CDATA; true when one was taken.
    std::string error;
    // True also means that a problem was found, so callers must look at error before they carry
    // on. On failure at stays at the opening, which is the offset reported.
    auto markup = [&](bool in_content) {
        const char *end = nullptr;
        if (starts("<!--")) end = "-->";
        else if (starts("<?")) end = "?>";
        else if (in_content && starts("<![CDATA[")) end = "]]>";
        else return false;
        const size_t close = doc.find(end, at + 2);
        if (close == std::string::npos) return error = problem("unterminated markup"), true;
        if (starts("<!--") && doc.substr(at + 4, close - at - 4).find("--") != std::string::npos)
            return error = problem("'--' inside a comment"), true;
        at = close + std::char_traits<char>::length(end);
        return true;
    };

    if (starts("\xEF\xBB\xBF")) at += 3;
    bool root_seen = false;
    // For <a><b/></a> this holds a, still just a after <b/>, and is empty again after </a>. Empty
    // therefore means outside the root, where only space, comments and processing instructions may
    // stand around the one element.
    std::vector<std::string> open;  // element names from the root down
    while (true) {
        if (open.empty()) {
            skip_space();
            if (at >= doc.size()) break;
            if (markup(false)) {
                if (!error.empty()) return error;
                continue;
            }
            if (doc[at] != '<' || root_seen) return problem(root_seen ? "content after the root element"
                                                                       : "content before the root element");
        } else {
            // Stops at '<' or at the end of the document; the latter means that an element is
            // still open.
            if (std::string e = text('<', false); !e.empty()) return e;
            if (at >= doc.size()) return problem("<" + open.back() + "> not closed");
            if (markup(true)) {
                if (!error.empty()) return error;
                continue;
            }
        }
        // A tag at '<'.
        ++at;
        if (at < doc.size() && doc[at] == '/') {
            ++at;
            const std::string n = name();
            skip_space();
            if (n.empty() || at >= doc.size() || doc[at] != '>') return problem("a malformed end tag");
            // The empty test comes first because back() needs an element, as with a document that
            // begins with </a>.
            if (open.empty() || open.back() != n) return problem("</" + n + "> does not close the open element");
            open.pop_back();
            ++at;
            continue;
        }
        const std::string n = name();
        if (n.empty()) return problem("a malformed tag");
        std::set<std::string> attributes;
        while (true) {
            // Remembers where the last name or value ended: if no space was skipped, a="1"b="2" is
            // refused, while > and /> may follow directly.
            const size_t before = at;
            skip_space();
            if (at >= doc.size()) return problem("an unterminated tag");
            if (doc[at] == '>' || starts("/>")) break;
            if (at == before) return problem("no space before an attribute");
            const std::string a = name();
            if (a.empty()) return problem("a malformed attribute");
            if (!attributes.insert(a).second) return problem("attribute " + a + " twice");
            skip_space();
            if (at >= doc.size() || doc[at] != '=') return problem("attribute " + a + " without a value");
            ++at;
            skip_space();
            if (at >= doc.size() || (doc[at] != '"' && doc[at] != '\'')) return problem("an unquoted value");
            // The value runs to the same kind of quote, so the other kind may appear inside it.
            const char quote = doc[at++];
            if (std::string e = text(quote, true); !e.empty()) return e;
            if (at >= doc.size()) return problem("an unterminated value");
            ++at;
        }
        // Set for both forms of tag, so a lone <svg/> counts as the root although it is not
        // pushed.
        root_seen = true;
        if (doc[at] == '>') {
            open.push_back(n);
            ++at;
        } else {
            at += 2;
        }
    }
    // An empty document, or one with nothing but comments, ends here without a root.
    return root_seen ? "" : problem("no root element");
}
