// The one escaper of the QGIS style documents (XML) and the HTML label texts.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/markup_text.hpp"

namespace {

using vz::text::Apostrophe;

std::string escaped(std::string_view s, Apostrophe a) {
    std::string out = "=";
    vz::text::append_markup(out, s, a);
    return out;
}

TEST(MarkupText, TheTwoFormsDifferOnlyInTheApostrophe) {
    const std::string text = "a<b&c>\"d'e \xe5\xad\x97#-";
    EXPECT_EQ(escaped(text, Apostrophe::Named), "=a&lt;b&amp;c&gt;&quot;d&apos;e \xe5\xad\x97#-");
    EXPECT_EQ(escaped(text, Apostrophe::Numeric), "=a&lt;b&amp;c&gt;&quot;d&#39;e \xe5\xad\x97#-");
    EXPECT_EQ(escaped("", Apostrophe::Named), "=");
}

}  // namespace
