/*
 * Tests the base object's two services: passing a text to one bound handler, and writing times by
 * a pattern. Handlers are called directly inside DoNotify, so their exceptions and their changes
 * to the binding take effect while that call is still running.
 */
#include "core/URoot.h"

#include <gtest/gtest.h>
#include <regex>
#include <stdexcept>

namespace {

// The using-declarations make these members public, so that the tests can call them from outside
// the class.
class TReporter : public TRoot {
public:
    using TRoot::DoNotify;
    using TRoot::SetNotifyEnabled;
};

struct TCall {
    TObject* Sender;
    // A copy, since the handler is only lent a reference to the text.
    std::u16string Text;
};

TEST(Root, NotifyReachesTheBoundHandlerOnlyWhileEnabled) {
    TReporter root;
    root.DoNotify(u"nobody listens"); // no handler: nothing happens

    std::vector<TCall> calls;
    root.SetOnNotify([&](TObject* Sender, const std::u16string& Text) {
        calls.push_back({Sender, Text});
    });
    root.DoNotify(u"[Info] 连接成功.");
    root.DoNotify(u"");
    root.SetNotifyEnabled(false);
    root.DoNotify(u"silenced");
    // Of the four texts only two arrive: the first came before the binding and the last while
    // disabled. An empty text still counts as a notification.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Sender, &root);
    EXPECT_EQ(calls[0].Text, u"[Info] 连接成功.");
    EXPECT_EQ(calls[1].Text, u"");
}

TEST(Root, AHandlerExceptionLeavesDoNotify) {
    TReporter root;
    root.SetOnNotify([](TObject*, const std::u16string&) { throw std::runtime_error("boom"); });
    EXPECT_THROW(root.DoNotify(u"x"), std::runtime_error);
}

TEST(Root, AHandlerMayUnbindItselfWhileItRuns) {
    TReporter root;
    int calls = 0;
    root.SetOnNotify([&](TObject*, const std::u16string& Text) {
        // Clears the binding while its own closure is running, so DoNotify has to keep that
        // closure alive until the call returns; the lines below still use its captures.
        root.SetOnNotify(nullptr);
        ++calls;
        EXPECT_EQ(Text, u"once"); // the captures are still alive here
    });
    root.DoNotify(u"once");
    root.DoNotify(u"twice");
    EXPECT_EQ(calls, 1);
}

// std::tm counts years from 1900 and months from 0, so May 2014 is stored as 114 and 4.
std::tm At(int Year, int Month, int Day, int Hour, int Minute, int Second) {
    std::tm t{};
    t.tm_year = Year - 1900;
    t.tm_mon = Month - 1;
    t.tm_mday = Day;
    t.tm_hour = Hour;
    t.tm_min = Minute;
    t.tm_sec = Second;
    return t;
}

TEST(Root, FormatDateTimeWritesThePatternsOfTheRun) {
    // Only the full patterns in their exact case are replaced, wherever they stand: "nn" is the
    // minutes, while "yyy", "mm" and "hh" stay as text. Numbers are padded with zeros, so the year
    // 987 becomes "0987".
    const struct {
        const char* Pattern;
        std::tm Time;
        const char* Expected;
    } cases[] = {
        {"yyyy-MM-dd HH:nn:ss", At(2014, 5, 1, 9, 5, 3), "2014-05-01 09:05:03"},
        {"HHnnss", At(2024, 3, 7, 15, 30, 12), "153012"},
        {"HHnnss", At(2024, 3, 7, 0, 0, 0), "000000"},
        {"MM", At(2024, 3, 7, 15, 30, 12), "03"},
        {"dd", At(2024, 12, 31, 23, 59, 59), "31"},
        {"yyyy", At(987, 1, 1, 0, 0, 0), "0987"},
        {"Y[yyyy]/M[MM]", At(2024, 3, 7, 0, 0, 0), "Y[2024]/M[03]"},
        {"yyy mm hh", At(2024, 3, 7, 15, 30, 12), "yyy mm hh"},
        {"", At(2024, 3, 7, 15, 30, 12), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDateTime(c.Pattern, c.Time), c.Expected) << c.Pattern;
    }
}

TEST(Root, FormatNowReadsTheLocalClock) {
    const TRoot root;
    // The clock may move on during the call, so the stamp is held between two readings. Comparing
    // strings works because the fields have fixed widths and run from year down to second.
    const std::time_t before = std::time(nullptr);
    const std::string stamp = root.FormatNow("yyyy-MM-dd HH:nn:ss");
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << stamp;
    std::tm lo{}, hi{};
    ::localtime_r(&before, &lo);
    ::localtime_r(&after, &hi);
    EXPECT_GE(stamp, FormatDateTime("yyyy-MM-dd HH:nn:ss", lo));
    EXPECT_LE(stamp, FormatDateTime("yyyy-MM-dd HH:nn:ss", hi));
}

TEST(Root, ABareRootHasAnEmptyText) {
    EXPECT_EQ(TRoot().ToString(), "");
}

} // namespace
