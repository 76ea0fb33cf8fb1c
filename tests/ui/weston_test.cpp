// SPDX-License-Identifier: GPL-3.0-or-later
// The windows under weston with Xwayland (tests/env/weston-session.sh): a window manager that
// gives no frame extents, moves a window's frame without telling the window, and cannot keep a
// window above the others. The windows are moved the way a person moves them there: a drag with
// Super held, on weston's output.
#include <QCheckBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "dialog_session.h"
#include "meter_session.h"

namespace orvalis {

namespace dialog_test {
namespace {

QString xwininfo(const QStringList& args) {
    QProcess tool;
    tool.start("xwininfo", args);
    wait_until([&] { return tool.state() == QProcess::NotRunning; });
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QPoint origin_in(const QString& info) {
    auto field = [&](const char* name) {
        return QRegularExpression(QString::fromLatin1(name) + ":\\s+(-?\\d+)")
            .match(info)
            .captured(1)
            .toInt();
    };
    return {field("Absolute upper-left X"), field("Absolute upper-left Y")};
}

// Where the X server has the window's client area on the root window.
QPoint client_origin(const QWidget* window) {
    return origin_in(xwininfo({"-id", QString::number(window->window()->winId())}));
}

// Weston makes the frame of a window at the root's origin and places it once the window has
// shown itself.
bool placed(const QWidget* window) {
    const QString tree = xwininfo({"-children", "-id", QString::number(window->window()->winId())});
    const QString parent =
        QRegularExpression("Parent window id: (0x[0-9a-f]+)").match(tree).captured(1);
    return !parent.isEmpty() && origin_in(xwininfo({"-id", parent})) != QPoint(0, 0);
}

class weston_xwayland : public DialogSession {
  protected:
    void SetUp() override {
        if (qEnvironmentVariable("ORVALIS_TEST_WM") != QLatin1String("weston")) {
            const QString why = qEnvironmentVariable("ORVALIS_TEST_NO_WESTON");
            GTEST_SKIP() << (why.isEmpty() ? "needs weston (tests/env/weston-session.sh)"
                                           : why.toStdString());
        }
        DialogSession::SetUp();
    }

    // Drags `window` by `by` with Super held, weston's move binding, on weston's output (at the
    // outer X server's 0,0, one pixel for one); waits until the X server has it there.
    void drag(const QWidget* window, QPoint by) {
        ASSERT_TRUE(wait_until([&] { return placed(window); })) << "weston did not place it";
        const QPoint from = client_origin(window);
        const QPoint grip = from + QPoint(20, 20);
        const QPoint to = grip + by;
        point_at(grip);
        weston_input({"keydown", "super", "mousedown", "1", "mousemove", QString::number(to.x()),
                      QString::number(to.y()), "mouseup", "1", "keyup", "super"});
        ASSERT_TRUE(wait_until([&] { return client_origin(window) == from + by; }))
            << "not moved: at " << client_origin(window).x() << "," << client_origin(window).y();
    }

    // Moves the pointer to `at` on the root window; returns once weston has given it to the
    // window there (Xwayland has it there).
    void point_at(QPoint at) {
        const QString x = QString::number(at.x()), y = QString::number(at.y());
        // From beside it: weston gives a window the pointer on a motion over it.
        weston_input({"mousemove", QString::number(at.x() + 1), y, "mousemove", x, y});
        ASSERT_TRUE(wait_until([&] {
            return xdotool({"getmouselocation", "--shell"}).contains("X=" + x + "\nY=" + y + "\n");
        })) << xdotool({"getmouselocation", "--shell"}).toStdString();
    }

    // A click through weston, `at` in `widget`'s coordinates (its centre when not given).
    void click_through_weston(const QWidget* widget, int button,
                              std::optional<QPoint> at = std::nullopt) {
        point_at(client_origin(widget) +
                 widget->mapTo(widget->window(), at.value_or(widget->rect().center())));
        weston_input({"click", QString::number(button)});
    }

    // with_dialog, through weston: a right click on the meter opens it.
    void with_dialog_through_weston(const std::function<void()>& while_open) {
        auto ran = std::make_shared<bool>(false);
        when_shown(dialog, [ran, while_open] {
            *ran = true;
            while_open();
        });
        click_through_weston(meter, 3, QPoint(48, 150));
        EXPECT_TRUE(wait_until([&] { return *ran && !dialog->isVisible(); }))
            << "the dialog did not open and close";
    }

    void ok_through_weston() {
        click_through_weston(dialog->ok_button(), 1);
        EXPECT_TRUE(wait_until([&] { return !dialog->isVisible(); })) << "OK did not close it";
    }

    // A double click on the title bar weston draws above `window`, near its left end, clear of
    // its buttons: weston's maximise.
    void double_click_title(const QWidget* window) {
        point_at(client_origin(window) + QPoint(30, -12));
        weston_input({"click", "--repeat", "2", "--delay", "60", "1"});
    }

    // What the X server has of the window: its client area's place and size.
    static QRect client_area(const QWidget* window) {
        return meter_test::client_on_screen_of(QString::number(window->window()->winId()));
    }

    // xdotool on the X server weston takes its input from.
    static void weston_input(const QStringList& args) {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", qEnvironmentVariable("ORVALIS_TEST_INPUT_DISPLAY"));
        tool.setProcessEnvironment(env);
        tool.start("xdotool", args);
        EXPECT_TRUE(wait_until([&] { return tool.state() == QProcess::NotRunning; }));
    }
};

TEST_F(weston_xwayland, a_moved_meter_reopens_where_it_was_left) {
    seed({R"("left"=dword:000000c8)", R"("top"=dword:00000096)"});  // 200, 150
    start();
    ASSERT_TRUE(wait_until([&] { return placed(meter); }));
    const QPoint opened = client_origin(meter);
    drag(meter, {150, 80});
    meter->close();
    ASSERT_TRUE(wait_until([&] { return !meter->isVisible(); })) << "the meter did not close";
    // The frame's place the meter was put at, as far on as it was moved.
    EXPECT_EQ(stored_dword("left"), 350u);
    EXPECT_EQ(stored_dword("top"), 230u);

    restart();
    ASSERT_TRUE(wait_until([&] { return placed(meter); }));
    EXPECT_EQ(client_origin(meter), opened + QPoint(150, 80))
        << "reopened at " << client_origin(meter).x() << "," << client_origin(meter).y();
}

TEST_F(weston_xwayland, a_moved_dialog_reopens_where_it_was_left) {
    start();
    ASSERT_TRUE(wait_until([&] { return placed(meter); }));
    QPoint left_at;
    with_dialog_through_weston([&] {
        drag(dialog, {-120, -60});
        left_at = client_origin(dialog);
        ok_through_weston();
    });
    for (int opening = 2; opening <= 3; ++opening) {
        with_dialog_through_weston([&] {
            ASSERT_TRUE(wait_until([&] { return placed(dialog); }));
            EXPECT_EQ(client_origin(dialog), left_at)
                << "opening " << opening << " at " << client_origin(dialog).x() << ","
                << client_origin(dialog).y();
            ok_through_weston();
        });
    }
}

// Weston maximises a window from a double click on its title, fixed size or not, and tells the
// X client nothing of a state: only the size it gives, and its frame at the screen's corner. The
// meter goes back to its place at its own size each time, and that place is what a close stores.
TEST_F(weston_xwayland, a_title_double_click_leaves_the_meter_at_its_place_and_size) {
    seed({R"("left"=dword:000000c8)", R"("top"=dword:00000096)"});  // 200, 150
    start();
    ASSERT_TRUE(wait_until([&] { return placed(meter); }));
    const QRect own = client_area(meter);
    meter_test::TallestSize tallest;
    meter->installEventFilter(&tallest);
    for (int click = 1; click <= 2; ++click) {
        SCOPED_TRACE(click);
        tallest.height = 0;
        double_click_title(meter);
        ASSERT_TRUE(wait_until([&] { return tallest.height > 345; })) << "never maximised";
        EXPECT_TRUE(wait_until([&] { return client_area(meter) == own; }))
            << "at " << client_area(meter).x() << "," << client_area(meter).y() << " "
            << client_area(meter).width() << "x" << client_area(meter).height();
    }
    meter->removeEventFilter(&tallest);
    meter->close();
    ASSERT_TRUE(wait_until([&] { return !meter->isVisible(); })) << "the meter did not close";
    EXPECT_EQ(stored_dword("left"), 200u);
    EXPECT_EQ(stored_dword("top"), 150u);
}

// The dialog opens with the frame weston draws centred on the screen, and a title double click
// leaves it as it is. Weston puts a window's frame, its border and title, where the window asks,
// the client inside it; its border is as wide all around. (The next opening is not checked: when
// the client is slow, weston maps the dialog again at the maximised corner, whatever place it
// asks for; a fault left open.)
TEST_F(weston_xwayland, the_dialog_opens_centred_and_a_title_double_click_leaves_it_so) {
    seed({R"("left"=dword:000000c8)", R"("top"=dword:00000096)"});  // 200, 150
    start();
    ASSERT_TRUE(wait_until([&] { return placed(meter); }));
    const QPoint border = client_origin(meter) - QPoint(200, 150);
    const QMargins frame(border.x(), border.y(), border.x(), border.x());
    QRect own;
    with_dialog_through_weston([&] {
        ASSERT_TRUE(wait_until([&] { return placed(dialog); }));
        own = client_area(dialog);
        const QPointF off = own.marginsAdded(frame).toRectF().center() -
                            dialog->screen()->availableGeometry().toRectF().center();
        EXPECT_LE(off.manhattanLength(), 1)
            << "centred on the screen, off by " << off.x() << "," << off.y();
        EXPECT_EQ(own.size(), QSize(337, 562));
        meter_test::TallestSize tallest;
        dialog->installEventFilter(&tallest);
        double_click_title(dialog);
        EXPECT_TRUE(wait_until([&] { return tallest.height > 562; })) << "never maximised";
        EXPECT_TRUE(wait_until([&] { return client_area(dialog) == own; }))
            << "at " << client_area(dialog).x() << "," << client_area(dialog).y() << " "
            << client_area(dialog).width() << "x" << client_area(dialog).height();
        dialog->removeEventFilter(&tallest);
        ok_through_weston();
    });
}

// Every session: the on-top box says when the desktop cannot keep the meter on top (weston
// lists no _NET_WM_STATE_ABOVE), and keeps its setting either way.
class on_top_box : public DialogSession {
  protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("ORVALIS_TEST_WM")) {
            GTEST_SKIP() << "needs the test session's window manager";
        }
        DialogSession::SetUp();
    }
};

TEST_F(on_top_box, says_when_this_desktop_keeps_no_window_on_top) {
    seed({R"("OnTop"=dword:00000001)"});
    start();
    const bool weston = qEnvironmentVariable("ORVALIS_TEST_WM") == QLatin1String("weston");
    bool looked = false;
    when_shown(dialog, [&] {
        looked = true;
        EXPECT_TRUE(dialog->on_top_box()->isChecked());
        EXPECT_EQ(dialog->on_top_box()->toolTip().toStdString(),
                  weston ? "This desktop does not keep windows on top." : "");
        dialog->done(QDialog::Accepted);  // OK
    });
    // Opened as a right click opens it; what is looked at is the box, not the way there, and
    // under weston the pointer belongs to weston's own input.
    QMetaObject::invokeMethod(dialog, &SettingsDialog::open_settings, Qt::QueuedConnection);
    ASSERT_TRUE(wait_until([&] { return looked && !dialog->isVisible(); }));
    EXPECT_EQ(stored_dword("OnTop"), 1u);
}

}  // namespace
}  // namespace dialog_test

}  // namespace orvalis
