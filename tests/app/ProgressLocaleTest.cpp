#include "tests/app/AppTestSupport.h"

#include <QLocale>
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
    Window.SetCounts(3, 12);
    Window.WMProgress(TProgressEvent(122880, 491520));
    EXPECT_EQ(Window.StatusBar1->PanelText(0),
              QString::fromUtf8(" [3/12] 已下载: 120K/480K (25,00%)"));
}

} // namespace
