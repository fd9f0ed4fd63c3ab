/*
 * Simulates drags over a shown application window and checks what becomes of its address box and
 * memo. The fixture builds and shows a fresh window for each test, and Drop sends enter, move and
 * drop events in turn to its QWindow, so Qt itself picks the receiving widget. One test drops
 * address lists and plain text on several widgets, the other drops data that holds no link. Both
 * judge by Drop's result and by the text left in Edit1.
 */
#include "controls/KCheck.h"
#include "tests/app/AppTestSupport.h"

#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <memory>

namespace {

class DropLinkTest : public testing::Test {
protected:
    void SetUp() override {
        GuiApp();
        Window = std::make_unique<TTestWindow>();
        Window->show();
        // Drop needs the native window behind windowHandle(), which is null until the widget has
        // been shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
        // A known starting address makes a refused drop visible: the text must still be this one.
        Window->Edit1->setText(QStringLiteral("http://before/"));
    }

    // Drags Data over the window to the middle of Target and drops it there, as the window
    // system delivers a drag from another program: the window finds the widget under the
    // point that takes drops. True when the drop was taken.
    bool Drop(const QMimeData& Data, const QWidget& Target) {
        QWindow* Handle = Window->windowHandle();
        // The events go to the window, not to Target, so the point has to be in window
        // coordinates.
        const QPoint At = Target.mapTo(Window.get(), Target.rect().center());
        const Qt::DropActions Actions = Qt::CopyAction | Qt::LinkAction;
        QDragEnterEvent Enter(At, Actions, &Data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Handle, &Enter);
        QDragMoveEvent Move(At, Actions, &Data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Handle, &Move);
        QDropEvent Dropped(QPointF(At), Actions, &Data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Handle, &Dropped);
        return Dropped.isAccepted();
    }

    std::unique_ptr<TTestWindow> Window;
};

TEST_F(DropLinkTest, DroppedLinkReplacesTheAddressWithItsFirstLineWhereverItLands) {
    QMimeData UrlList;
    // A browser drags a link as an address list and the same address as text.
    UrlList.setUrls({QUrl(QStringLiteral("http://host/a%20b/page.html?q=1")),
                     QUrl(QStringLiteral("http://other/second.html"))});
    UrlList.setText(QStringLiteral("http://host/a%20b/page.html?q=1"));
    QMimeData Text;
    Text.setText(QStringLiteral("http://host/text.html\r\nhttp://host/next.html\n"));

    struct TCase {
        const char* Name;
        const QMimeData* Data;
        QWidget* Target;
        const char* Expected;
    };
    const TCase Cases[] = {
        {"url list on the address box", &UrlList, Window->Edit1, "http://host/a%20b/page.html?q=1"},
        {"url list on the memo", &UrlList, Window->Memo1, "http://host/a%20b/page.html?q=1"},
        {"url list on the status bar", &UrlList, Window->StatusBar1,
         "http://host/a%20b/page.html?q=1"},
        {"text on the address box", &Text, Window->Edit1, "http://host/text.html"},
        {"text on the top band", &Text, Window->Panel1, "http://host/text.html"},
        {"text on the Skip box", &Text, Window->ckbSkipError, "http://host/text.html"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // Put back for each case, so that a drop that does nothing cannot pass on the address left
        // by the case before.
        Window->Edit1->setText(QStringLiteral("http://before/"));
        EXPECT_TRUE(Drop(*Case.Data, *Case.Target));
        EXPECT_EQ(Window->Edit1->text().toStdString(), Case.Expected);
        // A text edit can insert dropped text itself; the memo must keep its own text even when it
        // is the target.
        EXPECT_EQ(Window->Memo1->toPlainText(), QStringLiteral("Memo1"));
    }
}

TEST_F(DropLinkTest, DropWithoutALinkIsRefusedAndChangesNothing) {
    QMimeData Picture;
    Picture.setData(QStringLiteral("image/png"), QByteArray("\x89PNG", 4));
    EXPECT_FALSE(Drop(Picture, *Window->Edit1));
    EXPECT_EQ(Window->Edit1->text(), QStringLiteral("http://before/"));
}

} // namespace
