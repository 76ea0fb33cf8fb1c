// SPDX-License-Identifier: GPL-3.0-or-later
#include "meter_session.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "colour.h"

namespace orvalis {

namespace meter_test {

std::string drawing_name(const ::testing::TestParamInfo<Drawing>& info) {
    return info.param == Drawing::straight_to_x ? "straight_to_x" : "qt_repaint";
}

void PrintTo(Drawing drawing, std::ostream* os) { *os << drawing_name({drawing, 0}); }

std::string run_tool(const QString& program, const QStringList& args) {
    QProcess tool;
    tool.start(program, args);
    if (!tool.waitForStarted(10000)) {
        ADD_FAILURE() << program.toStdString() << " did not start";
        return {};
    }
    if (!wait_until([&] { return tool.state() == QProcess::NotRunning; }, 30000)) {
        tool.kill();
        tool.waitForFinished();
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString()
                      << " did not finish";
        return {};
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString()
                      << " failed: " << tool.readAllStandardError().toStdString();
    }
    return tool.readAllStandardOutput().toStdString();
}

QRgb rgb(orvalis::Colour colour) { return to_qrgb(colour); }

int device(int logical) {
    return qRound(logical * QGuiApplication::primaryScreen()->devicePixelRatio());
}

QSize device(QSize logical) { return {device(logical.width()), device(logical.height())}; }

QRect screen_in_device_pixels() {
    const QRect logical = QGuiApplication::primaryScreen()->geometry();
    return {logical.topLeft(), device(logical.size())};
}

void MeterSession::make_windows() {
    program = std::make_unique<MeterProgram>(
        store, input, ".",
        [&](MeterWindow& window) { window.set_qt_repaint_only(drawing == Drawing::qt_repaint); },
        MeterSources{&sources, std::nullopt});
    model = &program->model();
    meter = &program->window();
    dialog = &program->dialog();
    meter->show();
}

void MeterSession::start() {
    make_windows();
    ASSERT_TRUE(wait_until([&] {
        return meter->windowHandle() != nullptr && meter->windowHandle()->isExposed() &&
               meter->repaints() > 0;
    })) << "the meter window did not come up";
    ASSERT_TRUE(input.started());
    // The window manager has framed it: its extents are known.
    ASSERT_TRUE(
        wait_until([&] { return xprop("_NET_FRAME_EXTENTS").find('=') != std::string::npos; }));
}

void MeterSession::TearDown() {
    // The model's stream lets go of the device last.
    dialog = nullptr;
    meter = nullptr;
    model = nullptr;
    program.reset();
}

std::string MeterSession::xprop(const char* property) const {
    return run_tool(QStringLiteral("xprop"),
                    {QStringLiteral("-id"), window_id(), QString::fromLatin1(property)});
}

QRect client_on_screen_of(const QString& window) {
    const QString info = QString::fromStdString(
        run_tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}));
    auto field = [&](const char* name) {
        const QRegularExpression re(QString::fromLatin1(name) + QStringLiteral(":\\s+(-?\\d+)"));
        return re.match(info).captured(1).toInt();
    };
    return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
            field("Height")};
}

std::optional<QMargins> frame_extents_of(const QString& window) {
    // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
    const QString extents = QString::fromStdString(
        run_tool(QStringLiteral("xprop"),
                 {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")}));
    const QRegularExpression re(QStringLiteral("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)"));
    const auto m = re.match(extents);
    if (!m.hasMatch()) return std::nullopt;
    return QMargins(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(2).toInt(),
                    m.captured(4).toInt());
}

QRect frame_on_screen_of(const QString& window) {
    return client_on_screen_of(window).marginsAdded(frame_extents_of(window).value_or(QMargins()));
}

QRect MeterSession::client_on_screen() const { return client_on_screen_of(window_id()); }

QMargins MeterSession::frame_extents() const {
    const std::optional<QMargins> extents = frame_extents_of(window_id());
    EXPECT_TRUE(extents) << xprop("_NET_FRAME_EXTENTS");
    return extents.value_or(QMargins());
}

QPoint MeterSession::frame_top_left() const {
    const QMargins extents = frame_extents();
    return client_on_screen().topLeft() - QPoint(extents.left(), extents.top());
}

QImage MeterSession::on_screen() const {
    return QGuiApplication::primaryScreen()
        ->grabWindow(meter->winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

bool MeterSession::screen_shows(QPoint at, QRgb colour) const {
    return wait_until([&] { return (screen_pixel(at) & 0xFFFFFFu) == (colour & 0xFFFFFFu); });
}

void MeterSession::xdotool(const QStringList& args) const {
    run_tool(QStringLiteral("xdotool"), args);
}

void MeterSession::click(QWidget* widget, int button, std::optional<QPoint> at) {
    const QPoint logical = widget->mapTo(meter, at.value_or(widget->rect().center()));
    const QPoint p(device(logical.x()), device(logical.y()));
    // No --sync: it waits for the pointer to move and hangs when it is already there. The
    // server keeps the order of the move and the click anyway.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window_id(),
             QString::number(p.x()), QString::number(p.y()), QStringLiteral("click"),
             QString::number(button)});
}

void MeterSession::deliver(std::int16_t left, std::int16_t right) {
    ASSERT_TRUE(input.deliver(orvalis::testing::ScriptedWaveInput::steady(left, right)));
    if (!drawing_checked_) {
        drawing_checked_ = true;
        EXPECT_EQ(meter->drawing_straight_to_x(), drawing == Drawing::straight_to_x)
            << "the bars are not drawn the way that was asked for";
    }
}

DialogCloser::DialogCloser(SettingsDialog& dialog) {
    QObject::connect(&watch_, &QTimer::timeout, [this, &dialog] {
        if (dialog.isVisible()) {
            ++opened;
            dialog.reject();
        }
    });
    watch_.start(20);
}

bool TallestSize::eventFilter(QObject*, QEvent* e) {
    if (e->type() == QEvent::Resize) {
        height = std::max(height, static_cast<QResizeEvent*>(e)->size().height());
    }
    return false;
}

}  // namespace meter_test

}  // namespace orvalis
