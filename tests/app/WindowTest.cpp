/*
 * Drives the main window the way a user and a download worker would, then reads the outcome back
 * from its widgets. The fixture builds a window with a fixed clock for each test; tests that
 * click, type or resize show it first, while the layout, progress and watchdog tests work on it
 * unshown. Progress figures go from Slot().Progress on a second thread through a posted event to
 * status panel 0, and their arrival clears the idle count. Slot().Tick raises that count until the
 * watchdog gives up, aborts the visitor and adds a memo line. Posted events are delivered by hand,
 * so the state before delivery can be checked too.
 */
#include "controls/KCheck.h"
#include "tests/app/AppTestSupport.h"
#include "visitor/UVisitorThread.h"

#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <thread>

namespace {

// googletest constructs a new fixture object per test, so text, tags and tick counts changed by
// one test do not leak into the next.
class WindowTest : public testing::Test {
protected:
    // GuiApp() has to come before the window, because Qt allows no widget without an application
    // object. The clock hook pins the time, which lets the watchdog test compare a whole memo line
    // including its timestamp.
    void SetUp() override {
        GuiApp();
        Window = std::make_unique<TTestWindow>();
        Window->SetClockHook([] { return FixedTime(); });
    }

    // Waits until the window system has really exposed the window; sizes, frame margins and input
    // are not dependable before that. It returns void because ASSERT_TRUE needs a void function.
    void ShowWindow() {
        Window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
    }

    QString MemoText() const { return Window->Memo1->toPlainText(); }
    QString Panel(int Index) const { return Window->StatusBar1->PanelText(Index); }

    std::unique_ptr<TTestWindow> Window;
};

// Checks the window as the constructor leaves it, before any show or resize, so the numbers are
// the designed client-area ones.
TEST_F(WindowTest, FormIsBuiltAsDesigned) {
    TTestWindow& W = *Window;
    EXPECT_EQ(W.windowTitle(), QStringLiteral("Tarvo V1.0"));
    EXPECT_EQ(W.size(), QSize(392, 223));

    // Geometry is relative to Parent, so the parent is checked along with it: the same rectangle
    // under another parent would be another place on screen.
    struct TPlace {
        const char* Name;
        QWidget* Control;
        QWidget* Parent;
        QRect Geometry;
    };
    // ckbSkipError is a child of the window, not of Panel1 like ckbMin. Their rectangles overlap
    // from x = 76 to 84, and the point (80, 45) probed after the loop lies in both.
    const TPlace Places[] = {
        {"Memo1", W.Memo1, &W, {0, 65, 392, 139}},
        {"Panel1", W.Panel1, &W, {0, 0, 392, 65}},
        {"btnTarvo", W.btnTarvo, W.Panel1, {308, 8, 75, 25}},
        {"Edit1", W.Edit1, W.Panel1, {5, 10, 297, 21}},
        {"ckbMin", W.ckbMin, W.Panel1, {5, 37, 80, 19}},
        {"StatusBar1", W.StatusBar1, &W, {0, 204, 392, 19}},
        {"ckbSkipError", W.ckbSkipError, &W, {76, 37, 80, 19}},
    };
    for (const TPlace& Place : Places) {
        SCOPED_TRACE(Place.Name);
        EXPECT_EQ(Place.Control->parentWidget(), Place.Parent);
        EXPECT_EQ(Place.Control->geometry(), Place.Geometry);
    }
    // "Skip" lies in front of the top band it overlaps.
    EXPECT_EQ(W.childAt(80, 45), W.ckbSkipError);

    EXPECT_EQ(MemoText(), QStringLiteral("Memo1"));
    EXPECT_EQ(W.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(W.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(W.btnTarvo->text(), QStringLiteral("Tarvo"));
    EXPECT_TRUE(W.btnTarvo->isEnabled());
    EXPECT_EQ(W.btnTarvo->Tag(), 0);
    EXPECT_EQ(W.Edit1->text().toStdString(), DefaultStartAddress);
    EXPECT_TRUE(W.PopupMenu1->actions().isEmpty());

    // Both check boxes share one look and differ only in caption and initial state, so the
    // remaining properties are compared with constants in the loop.
    struct TCheckLook {
        TKoolCheck* Check;
        std::string Caption;
        bool Checked;
    };
    for (const TCheckLook& Look :
         {TCheckLook{W.ckbMin, "Min 50KB", true}, TCheckLook{W.ckbSkipError, "Skip", false}}) {
        SCOPED_TRACE(Look.Caption);
        EXPECT_EQ(Look.Check->Caption(), Look.Caption);
        EXPECT_EQ(Look.Check->Checked(), Look.Checked);
        EXPECT_EQ(Look.Check->Padding(), 0);
        EXPECT_EQ(Look.Check->BackColor(), clBtnFace);
        EXPECT_EQ(Look.Check->BorderColor(), clGray);
        EXPECT_EQ(Look.Check->BorderWidth(), 1);
        EXPECT_FALSE(Look.Check->ShowBorder());
        EXPECT_EQ(Look.Check->CheckedColor(), clGray);
    }

    // An assertion that ends the test, since the checks below index panels 0 to 2.
    ASSERT_EQ(W.StatusBar1->PanelCount(), 3);
    // Panel 0 takes the designed outer width (400) less the two fixed panels.
    EXPECT_EQ(W.StatusBar1->PanelWidth(0), 306);
    EXPECT_EQ(W.StatusBar1->PanelWidth(1), 64);
    EXPECT_EQ(W.StatusBar1->PanelWidth(2), 30);
    EXPECT_EQ(Panel(0), QString());
    EXPECT_EQ(Panel(1), QStringLiteral("[ 0/10 ]"));
    EXPECT_EQ(Panel(2), QString());
    EXPECT_EQ(W.StatusBar1->PanelAlignment(1), Qt::AlignHCenter);
    EXPECT_EQ(W.StatusBar1->layoutDirection(), Qt::LeftToRight);

    EXPECT_EQ(W.VisitorThread()->Visitor()->UserAgent(),
              "Mozilla/5.0 (Windows NT 5.1; rv:12.0) Gecko/20100101 Firefox/12.0");
    // The watchdog must not run before a run starts; its interval is in milliseconds, so one tick
    // is one second.
    EXPECT_FALSE(W.Slot().Watchdog().isActive());
    EXPECT_EQ(W.Slot().Watchdog().interval(), 1000);
    EXPECT_EQ(W.Slot().IdleTicks, 0);
}

// Walks Qt's focus chain, which is a ring, from the memo until it comes round again. The result
// also shows that neither check box takes part in tabbing.
TEST_F(WindowTest, TabOrderRunsFromTheMemoToTheButtonToTheAddressBox) {
    std::vector<QWidget*> Order;
    QWidget* Next = Window->Memo1;
    do {
        // The chain also holds widgets that Tab skips and the window itself; isAncestorOf is false
        // for the window itself, so only its descendants are collected.
        if ((Next->focusPolicy() & Qt::TabFocus) != 0 && Window->isAncestorOf(Next)) {
            Order.push_back(Next);
        }
        // Advancing outside the condition matters: a skipped widget must still move the walk on,
        // or the loop would stay on it.
        Next = Next->nextInFocusChain();
    } while (Next != Window->Memo1 && Order.size() < 10);
    EXPECT_EQ(Order, (std::vector<QWidget*>{Window->Memo1, Window->btnTarvo, Window->Edit1}));
}

TEST_F(WindowTest, ShownWindowIsCentredAndRefusesToShrinkBelowItsOuterMinimum) {
    ShowWindow();
    const QRect Outer = Window->frameGeometry();
    EXPECT_GE(Outer.width(), 400);
    EXPECT_GE(Outer.height(), 250);
    const QRect Area = Window->screen()->availableGeometry();
    // One pixel of slack covers the rounding when the window and the screen area differ by an odd
    // number of pixels.
    EXPECT_LE(std::abs(Outer.center().x() - Area.center().x()), 1);
    EXPECT_LE(std::abs(Outer.center().y() - Area.center().y()), 1);

    // resize() sets the client size, while the minimum applies to the outer frame. Asking for
    // 100x100 must therefore end at exactly 400x250 with the frame included.
    Window->resize(100, 100);
    QCoreApplication::processEvents();
    EXPECT_EQ(Window->frameGeometry().size(), QSize(400, 250));
    // At the smallest width the two fixed panels keep their widths and panel 0 gets the rest.
    EXPECT_EQ(Window->StatusBar1->PanelWidth(0), 400 - 64 - 30);
    EXPECT_EQ(Window->StatusBar1->PanelWidth(1), 64);
    EXPECT_EQ(Window->StatusBar1->PanelWidth(2), 30);
}

TEST_F(WindowTest, AnchoredControlsFollowTheEdgesOnResize) {
    ShowWindow();
    // The frame width depends on the platform, so it is measured. Panel 0 is computed from the
    // outer width: with a frame of 8, a client width of 600 gives 608 - 94 = 514, just as 392
    // gives 306.
    const int Frame = Window->frameGeometry().width() - Window->width();
    Window->resize(600, 400);
    QCoreApplication::processEvents();
    ASSERT_EQ(Window->size(), QSize(600, 400));

    EXPECT_EQ(Window->Panel1->geometry(), QRect(0, 0, 600, 65));
    // The offsets come from the designed width of 392: the button starts at 392 - 84 = 308 and the
    // edit box is 392 - 95 = 297 wide. The button keeps its distance to the right edge, and the
    // box stretches.
    EXPECT_EQ(Window->btnTarvo->geometry(), QRect(600 - 84, 8, 75, 25));
    EXPECT_EQ(Window->Edit1->geometry(), QRect(5, 10, 600 - 95, 21));
    EXPECT_EQ(Window->ckbMin->geometry(), QRect(5, 37, 80, 19));
    EXPECT_EQ(Window->ckbSkipError->geometry(), QRect(76, 37, 80, 19));
    EXPECT_EQ(Window->Memo1->geometry(), QRect(0, 65, 600, 400 - 65 - 19));
    EXPECT_EQ(Window->StatusBar1->geometry(), QRect(0, 400 - 19, 600, 19));
    EXPECT_EQ(Window->StatusBar1->PanelWidth(0), 600 + Frame - 94);
}

// A right click replaces the whole text and opens no context menu; the other two buttons leave the
// text alone.
TEST_F(WindowTest, RightClickReplacesTheAddressWithTheClipboard) {
    struct TCase {
        const char* Clipboard;
        Qt::MouseButton Button;
        const char* Expected;
    };
    const TCase Cases[] = {
        {"http://clip.example/page", Qt::RightButton, "http://clip.example/page"},
        {"", Qt::RightButton, ""},
        // An address is one line: only the first line of the clipboard comes in.
        {"http://clip.example/a\r\nhttp://clip.example/b", Qt::RightButton,
         "http://clip.example/a"},
        {"http://clip.example/a\nsecond\n", Qt::RightButton, "http://clip.example/a"},
        {"http://clip.example/a\rsecond", Qt::RightButton, "http://clip.example/a"},
        {"\nhttp://clip.example/b", Qt::RightButton, ""},
        {"http://clip.example/page", Qt::LeftButton, "typed"},
        {"http://clip.example/page", Qt::MiddleButton, "typed"},
    };
    ShowWindow();
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Expected);
        QGuiApplication::clipboard()->setText(QString::fromUtf8(Case.Clipboard));
        // The text is reset for each case, so an empty result proves that the box was cleared, and
        // "typed" proves that nothing happened.
        Window->Edit1->setText(QStringLiteral("typed"));
        QTest::mouseClick(Window->Edit1, Case.Button, {}, QPoint(20, 10));
        EXPECT_EQ(Window->Edit1->text(), QString::fromUtf8(Case.Expected));
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    }
}

// Unlike the right click, a keyboard paste inserts at the cursor. setText leaves the cursor at the
// end, so "/a\nb" pasted after "typed" gives "typed/a", and a clipboard starting with a line break
// adds nothing.
TEST_F(WindowTest, KeyboardPasteTakesTheFirstLineOfTheClipboard) {
    struct TCase {
        const char* Clipboard;
        QKeyCombination Keys;
        const char* Expected;
    };
    const TCase Cases[] = {
        {"http://clip.example/a", Qt::CTRL | Qt::Key_V, "typedhttp://clip.example/a"},
        {"http://clip.example/a\r\nhttp://clip.example/b", Qt::CTRL | Qt::Key_V,
         "typedhttp://clip.example/a"},
        {"/a\nb", Qt::SHIFT | Qt::Key_Insert, "typed/a"},
        {"\r\nb", Qt::CTRL | Qt::Key_V, "typed"},
    };
    ShowWindow();
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Clipboard);
        QGuiApplication::clipboard()->setText(QString::fromUtf8(Case.Clipboard));
        Window->Edit1->setText(QStringLiteral("typed"));
        QTest::keyClick(Window->Edit1, Case.Keys.key(), Case.Keys.keyboardModifiers());
        EXPECT_EQ(Window->Edit1->text(), QString::fromUtf8(Case.Expected));
    }
}

// Tab has to move the focus instead of entering a tab character, which is why the memo text is
// checked again after the key.
TEST_F(WindowTest, TabLeavesTheMemoAndEnterOrSpacePressesTheFocusedButton) {
    ShowWindow();
    Window->activateWindow();
    // Focus only settles in an active window, so without this wait focusWidget() could still be
    // null below.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    Window->Memo1->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), Window->Memo1);
    QTest::keyClick(Window->Memo1, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Window->btnTarvo);
    EXPECT_EQ(MemoText(), QStringLiteral("Memo1"));
    QTest::keyClick(Window->btnTarvo, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), Window->Memo1);

    // A press of the button while its switch is on asks a run to stop, which shows without
    // starting one.
    struct TCase {
        Qt::Key Key;
        bool Presses;
    };
    // Key_A is the counter-case: an ordinary key must leave both the tag and the caption
    // untouched.
    const TCase Cases[] = {
        {Qt::Key_Return, true}, {Qt::Key_Enter, true}, {Qt::Key_Space, true}, {Qt::Key_A, false}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Key);
        // Each pass restores the switch, the caption and the enabled state, because the previous
        // press changed them and a disabled button could not take the focus.
        Window->btnTarvo->SetTag(1);
        Window->btnTarvo->setEnabled(true);
        Window->btnTarvo->setText(QStringLiteral("running"));
        Window->btnTarvo->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), Window->btnTarvo);
        QTest::keyClick(Window->btnTarvo, Case.Key);
        EXPECT_EQ(Window->btnTarvo->Tag(), Case.Presses ? 0 : 1);
        EXPECT_EQ(Window->btnTarvo->text(),
                  Case.Presses ? QString::fromUtf8("正在停止") : QStringLiteral("running"));
    }
    EXPECT_FALSE(Window->RunActive());
}

TEST_F(WindowTest, EnterIsSwallowedAndDoesNothingWhileTheButtonIsDisabled) {
    ShowWindow();
    int Returns = 0;
    // Counts Enter presses that get as far as the edit box's own signal; a swallowed key must not
    // reach it, so the count stays 0.
    QObject::connect(Window->Edit1, &QLineEdit::returnPressed, [&Returns] { ++Returns; });
    Window->Edit1->setText(QStringLiteral("ab"));
    Window->btnTarvo->setEnabled(false);
    Window->btnTarvo->setText(QStringLiteral("busy"));

    QTest::keyClick(Window->Edit1, Qt::Key_Return);
    QTest::keyClick(Window->Edit1, Qt::Key_Enter);
    QTest::keyClick(Window->Edit1, Qt::Key_C);

    EXPECT_EQ(Returns, 0);
    EXPECT_FALSE(Window->RunActive());
    EXPECT_EQ(Window->btnTarvo->text(), QStringLiteral("busy"));
    EXPECT_EQ(MemoText(), QStringLiteral("Memo1"));
    // Every other character still reaches the box.
    EXPECT_EQ(Window->Edit1->text(), QStringLiteral("abc"));
}

TEST_F(WindowTest, ProgressReportsBecomeThePanelText) {
    struct TCase {
        int64_t Current;
        int64_t Total;
        int Picture;
        int Pictures;
        const char* Expected;
    };
    // Sizes are cut down to whole K: 37 * 1024 + 5 bytes show as 37K, and 3000 as 2K. The
    // percentage uses the exact bytes, so 1023 of 3000 is 34.10%. A total of -1 or 0 leaves out
    // both the total and the percentage.
    const TCase Cases[] = {
        {122880, 491520, 3, 12, " [3/12] 已下载: 120K/480K (25.00%)"},
        {122880, -1, 3, 12, " [3/12] 已下载: 120K"},
        {37 * 1024 + 5, -1, 1, 5, " [1/5] 已下载: 37K"},
        {1023, 0, 0, 0, " [0/0] 已下载: 0K"},
        {1023, 3000, 2, 2, " [2/2] 已下载: 0K/2K (34.10%)"},
        {0, 491520, 1, 1, " [1/1] 已下载: 0K/480K (0.00%)"},
        // A body longer than announced is shown as it is, beyond one hundred per cent.
        {30720, 10240, 1, 1, " [1/1] 已下载: 30K/10K (300.00%)"},
        // Counts past what 32 bits hold travel whole.
        {(int64_t{1} << 32) + 1024, (int64_t{1} << 32) + 2048, 1, 1,
         " [1/1] 已下载: 4194305K/4194306K (100.00%)"},
        {5120, int64_t{3} << 30, 1, 1, " [1/1] 已下载: 5K/3145728K (0.00%)"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Expected);
        Window->GrabRun().SetCounts(Case.Picture, Case.Pictures);
        // Raises the idle count to 1, so the 0 after delivery can only come from the report. The
        // check for exactly 1 also relies on the previous pass having cleared it.
        Window->Slot().Tick();
        ASSERT_EQ(Window->Slot().IdleTicks, 1);
        // Posted from another thread, as the worker posts it.
        std::thread([&] { Window->Slot().Progress(Case.Current, Case.Total); }).join();
        // The worker thread has finished, yet the panel must be unchanged: only the window's
        // thread may touch the widget, and it does so when the event is delivered.
        EXPECT_NE(Panel(0), QString::fromUtf8(Case.Expected));
        // The worker's reports go to the worker's own receiver on the window's thread.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(Panel(0), QString::fromUtf8(Case.Expected));
        EXPECT_EQ(Window->Slot().IdleTicks, 0);
        // Clearing the panel keeps a stale text from satisfying the next pass.
        Window->StatusBar1->SetPanelText(0, {});
    }
}

// A fast transfer reports every received block; the window must not queue one event per block
// behind its repaints and its stop button, only show the latest figure.
TEST_F(WindowTest, AFloodOfProgressReportsWaitsAsOneEventShowingTheLatest) {
    // Installed on the application object, it sees events for every receiver in this thread.
    // Returning false lets them travel on, so the panel is still updated while they are counted.
    class TCounter : public QObject {
    public:
        int Delivered{0};
        bool eventFilter(QObject* /*Watched*/, QEvent* Event) override {
            Delivered += Event->type() == static_cast<QEvent::Type>(WM_PROGRESS);
            return false;
        }
    } Counter;
    QCoreApplication::instance()->installEventFilter(&Counter);
    Window->GrabRun().SetCounts(1, 1);
    // Joining before any delivery means all 20000 reports are made while the first event is still
    // waiting. The last one stands for 20000 * 4096 bytes, which is 80000K.
    std::thread([&] {
        for (int64_t Block = 1; Block <= 20000; ++Block) {
            Window->Slot().Progress(Block * 4096, 20000 * 4096);
        }
    }).join();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Counter.Delivered, 1);
    EXPECT_EQ(Panel(0), QString::fromUtf8(" [1/1] 已下载: 80000K/80000K (100.00%)"));

    // Once shown, the next report is posted anew.
    Window->Slot().Tick();
    std::thread([&] { Window->Slot().Progress(1024, -1); }).join();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Counter.Delivered, 2);
    EXPECT_EQ(Panel(0), QString::fromUtf8(" [1/1] 已下载: 1K"));
    EXPECT_EQ(Window->Slot().IdleTicks, 0);
    // The filter is a local object, so it is taken off before it goes out of scope.
    QCoreApplication::instance()->removeEventFilter(&Counter);
}

// The limit counts ticks since the last progress. The first 20 ticks are wiped by one report, so
// 30 more pass quietly although 50 have gone by in all; the next one triggers the timeout.
TEST_F(WindowTest, WatchdogGivesUpOnThe31stTickWithoutProgress) {
    TLoopbackServer Server;
    Server.SetDefaultScript({TLoopbackServer::ReadHead(),
                             TLoopbackServer::Send(HttpOk("text/plain", "hello")),
                             TLoopbackServer::Close()});
    TVisitorThread& Thread = *Window->VisitorThread();
    // A finished request, so that the reset shows in the visitor's results.
    do {
        // Repeated until a request ends without being aborted, because the checks below need a
        // real status code that the timeout can then clear.
        Thread.StartGet("http://127.0.0.1:" + Server.PortText() + "/");
        Thread.WaitIdle();
    } while (Thread.Visitor()->Aborted());
    ASSERT_EQ(Thread.Visitor()->StatusCode(), "200");

    // Started so that its stopping can be seen. The ticks are called directly, and
    // sendPostedEvents does not run the event loop, so the real timer adds none.
    Window->Slot().Watchdog().start();
    for (int Tick = 1; Tick <= 20; ++Tick) {
        Window->Slot().Tick();
    }
    // The event queue takes ownership of a posted event, so it must be allocated with new and not
    // deleted here.
    QCoreApplication::postEvent(&Window->Slot(), new TProgressEvent(10, 20));
    QCoreApplication::sendPostedEvents(&Window->Slot());
    for (int Tick = 1; Tick <= 30; ++Tick) {
        Window->Slot().Tick();
        ASSERT_EQ(Panel(1), QStringLiteral("[ %1/30 ]").arg(Tick));
    }
    EXPECT_TRUE(Window->Slot().Watchdog().isActive());
    EXPECT_EQ(MemoText(), QStringLiteral("Memo1"));
    EXPECT_FALSE(Thread.Visitor()->Aborted());

    // The 31st idle tick: the count and the panel return to 0, the timer stops, one line goes to
    // the memo and the visitor loses its old result.
    Window->Slot().Tick();
    EXPECT_EQ(Panel(1), QStringLiteral("[ 0/30 ]"));
    EXPECT_EQ(Window->Slot().IdleTicks, 0);
    EXPECT_FALSE(Window->Slot().Watchdog().isActive());
    EXPECT_EQ(MemoText(), QString::fromUtf8("Memo1\n[2024-03-07 12:00:00] 连接超时，正在重试..."));
    EXPECT_TRUE(Thread.Visitor()->Aborted());
    EXPECT_EQ(Thread.Visitor()->StatusCode(), "");
}

// With no run active, close() is accepted straight away. The window is shown first, since a hidden
// one would pass the visibility check anyway.
TEST_F(WindowTest, IdleWindowClosesAtOnce) {
    ShowWindow();
    EXPECT_TRUE(Window->close());
    EXPECT_FALSE(Window->isVisible());
}

} // namespace
