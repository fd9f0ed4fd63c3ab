#include "tests/app/AppTestSupport.h"

#include <QLocale>
#include <algorithm>
#include <cstdlib>

namespace {

// The program runs in a locale whose decimal separator is a comma. Qt reads it from the
// environment when the application object starts, which is after this; the C library need not
// know the locale.
[[maybe_unused]] const int CommaLocale = ::setenv("LC_ALL", "de_DE.UTF-8", 1);

TEST(ProgressLocale, NumbersUseTheLocaleDecimalSeparatorWithoutGrouping) {
    GuiApp();
    ASSERT_EQ(QLocale::system().decimalPoint(), QStringLiteral(","));
    EXPECT_EQ(FormatTwoDecimals(58.59375), QStringLiteral("58,59"));
    EXPECT_EQ(FormatTwoDecimals(123456.5), QStringLiteral("123456,50"));

    TTestWindow Window;
    Window.GrabRun().SetCounts(3, 12);
    TProgressEvent Report(122880, 491520);
    QCoreApplication::sendEvent(&Window.Slot(), &Report);
    EXPECT_EQ(Window.StatusBar1->PanelText(0),
              QString::fromUtf8(" [3/12] 已下载: 120K/480K (25,00%)"));
}

// ---- Locales with digits of their own ----

struct TLocaleCase {
    const char* Name;
    // The locale's decimal separator, in UTF-8.
    const char* Separator;
};

std::ostream& operator<<(std::ostream& Out, const TLocaleCase& Case) {
    return Out << Case.Name;
}

// Runs under the user's locale Name, as Qt sees it, and back to the system's afterwards.
class LocaleDigits : public GrabRunTest, public testing::WithParamInterface<TLocaleCase> {
protected:
    void SetUp() override {
        GrabRunTest::SetUp();
        QLocale::setDefault(QLocale(QString::fromUtf8(GetParam().Name)));
    }
    void TearDown() override {
        QLocale::setDefault(QLocale::system());
        GrabRunTest::TearDown();
    }

    // Text with the locale's separator where Pattern has ",".
    static QString Local(const char* Pattern) {
        return QString::fromUtf8(Pattern).replace(QLatin1Char(','),
                                                  QString::fromUtf8(GetParam().Separator));
    }
};

TEST_P(LocaleDigits, PercentageAndSizeUseAsciiDigitsWithTheLocaleSeparator) {
    ASSERT_EQ(QLocale().decimalPoint(), QString::fromUtf8(GetParam().Separator));
    EXPECT_EQ(FormatTwoDecimals(58.59375), Local("58,59"));
    EXPECT_EQ(FormatTwoDecimals(1234567.004), Local("1234567,00"));

    Window->GrabRun().SetCounts(3, 12);
    TProgressEvent Report(122880, 491520);
    QCoreApplication::sendEvent(&Window->Slot(), &Report);
    EXPECT_EQ(Window->StatusBar1->PanelText(0),
              QString::fromUtf8(" [3/12] 已下载: 120K/") + Local("480K (25,00%)"));

    Routes.Add("/page", HttpOk("text/html", "<img src=\"a.jpg\">"));
    Routes.Add("/a.jpg", HttpOk("image/jpeg", RandomBytes(60000, 7)));
    Run(Url("/page"));
    const std::vector<std::string> Lines = Memo();
    const std::string Size = Local("] Size: 58,59 KB").toStdString();
    EXPECT_NE(std::find(Lines.begin(), Lines.end(), Size), Lines.end())
        << testing::PrintToString(Lines);
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleDigits,
                         testing::Values(TLocaleCase{"de_DE", ","},
                                         // U+066B, the Arabic decimal separator.
                                         TLocaleCase{"ar_EG", "\xD9\xAB"},
                                         TLocaleCase{"fa_IR", "\xD9\xAB"}),
                         [](const testing::TestParamInfo<TLocaleCase>& Info) {
                             return std::string(Info.param.Name);
                         });

} // namespace
