// The plot's SVG writer: elements nested one a line, attributes in order, and
// any text, a clip's name included, escaped in content and in attributes alike.
#include <gtest/gtest.h>

#include "host/answers/svg.h"

namespace {

TEST(SvgWriter, NestsAndEscapes) {
    SvgWriter svg;
    svg.open("svg", {{"width", 960.0}, {"viewBox", "0 0 1 1"}});
    svg.element("title", {}, "a&b <c> \"d\" 縞");
    svg.open("g", {{"class", "x\"y"}});
    svg.element("line", {{"x1", 0.26}, {"y1", -3.0}});
    svg.titled("circle", {{"r", 3.5}}, "frame 3: 2 < 5");
    svg.close("g");
    svg.close("svg");
    EXPECT_EQ(svg.text(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<svg width=\"960.0\" viewBox=\"0 0 1 1\">\n"
              "<title>a&amp;b &lt;c&gt; &quot;d&quot; 縞</title>\n"
              "<g class=\"x&quot;y\">\n"
              "<line x1=\"0.3\" y1=\"-3.0\"/>\n"
              "<circle r=\"3.5\"><title>frame 3: 2 &lt; 5</title></circle>\n"
              "</g>\n"
              "</svg>\n");
}

}  // namespace
