// The pictures of JSON-LD metadata.

#include "scan/UJsonLd.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

// The key has to be exactly "image", so "Image" and "logo" give nothing. An object gives its
// contentUrl before its url, hence /c and not /d. Text cut off before its end gives nothing, even
// where a picture was already named.
TEST(JsonLdImages, TakesTextsListsAndObjectsAtAnyDepth) {
    const std::pair<std::string, std::vector<std::string>> Cases[] = {
        {R"X({"image":"/a.jpg"})X", {"/a.jpg"}},
        {R"X([{"image":["/a.jpg","/b.jpg"]},{"x":{"image":{"contentUrl":"/c","url":"/d"}}}])X",
         {"/a.jpg", "/b.jpg", "/c"}},
        {R"X({"image":{"url":"/d"},"logo":{"url":"/logo.png"},"Image":"/e"})X", {"/d"}},
        {R"X({"image":[{"@id":"#i"}, 3, null]})X", {}},
        {R"X({"image":"/a.jpg")X", {}},
        {"", {}},
    };
    for (const auto& [Json, Expected] : Cases) {
        EXPECT_EQ(JsonLdImages(Json), Expected) << Json;
    }
}

} // namespace
