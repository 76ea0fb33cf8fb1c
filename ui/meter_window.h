// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The meter window: the meter graphics, the scale and channel captions, the "over" lamp and
// two small buttons, over the meter model. Each buffer's frame is drawn as the model reports
// it; the changed rows go straight into the X window where they can, through Qt's repaint
// otherwise.
//
// With draw_once_per_wakeup the frames of the buffers one wake-up of the event loop brings are
// drawn once, the last one's, just before the loop waits again (the lamp still follows each
// buffer): the same picture, for several buffers a wake-up, at the cost of one.
//
// Repaints: repaint_meter runs when the window system asks the window to show itself again
// (first show, uncovering, un-minimising, a change of width), never after the drawing of a
// buffer.
//
// The loudness panel (loudness_panel.h), with its setting, lies below the caption row: the window
// grows downward by its height, and everything above stays as it is without it.
//
// Topmost: with the on-top setting the window asks the window manager to keep it above the
// others once it is mapped, and gives that up while a modal window of the program (the settings
// dialog, its colour chooser, a message box) is open, so it never covers one.
#include <QWidget>
#include <array>
#include <memory>
#include <optional>

#include "buffer_cycle.h"
#include "fixed_window_place.h"
#include "meter_model.h"
#include "meter_renderer.h"
#include "meter_tip.h"
#include "x11_window_pixels.h"
#include "x11_window_state.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvalis {

class LoudnessPanel;

class MeterWindow : public QWidget {
    Q_OBJECT

  public:
    // The client area without the loudness panel; B, the meter's baseline, is
    // kBaselineAboveBottom above its bottom.
    static constexpr int kClientHeight = 345;
    static constexpr int kClientWidthWithMS = 120;
    static constexpr int kClientWidthWithoutMS = 64;
    static constexpr const char* kCaption = "  Orvalis";

    static constexpr Colour kGrey = 0x808080;         // the window's colour
    static constexpr Colour kMaroon = 0x000080;       // the window's colour with S+20 on
    static constexpr Colour kLampInitial = 0x000046;  // until the first buffer
    static constexpr Colour kLampLit = 0x0000FF;
    static constexpr Colour kLampDark = 0x000029;

    // Made after the model has loaded the settings: the captions and the topmost state follow
    // them. `model` must outlive the window.
    explicit MeterWindow(MeterModel& model, QWidget* parent = nullptr);
    ~MeterWindow() override;

    // The caption helpers: the channel caption by the A-B setting, the scale captions by the
    // dB setting, the topmost state by the on-top setting (off while the settings are being
    // edited or a modal window blocks this one).
    void refresh_channel_caption();
    void refresh_scale_captions();
    void apply_topmost();

    // The window's actions, public so tests can reach them the way the window system does.
    void place_window();          // once, just before the first showing
    void repaint_meter();         // the window system asked for the window again
    void reset_peaks();           // a left click on the meter
    void toggle_boost();          // the S+20 button
    void toggle_ms_columns();     // the < / > button
    void apply_loudness_panel();  // shown or taken away, as the setting says
    void copy_summary();          // Ctrl+C: the programme's figures on the clipboard

    // Bars through Qt's repaint only, never straight into the X window (also when the
    // environment variable ORVALIS_QT_REPAINT is set to 1).
    void set_qt_repaint_only(bool on) { qt_repaint_only_ = on; }
    void set_draw_once_per_wakeup(bool on);

    // What the window shows, for tests.
    struct Controls {
        QLabel* channel_caption;                // "L  R" or "A  B"
        QLabel* ms_caption;                     // "M    S"
        std::array<QLabel*, 7> scale_captions;  // beside marks 1 to 7, bottom to top
        QLabel* unit_caption;                   // "dB" or empty
        QLabel* boost_caption;                  // "S+20"
        QPushButton* boost_button;
        QLineEdit* over_lamp;
        QPushButton* ms_button;
    };
    const Controls& controls() const { return controls_; }
    const MeterRenderer& renderer() const { return renderer_; }
    LoudnessPanel* loudness_panel() const { return loudness_panel_; }  // none while clear
    int repaints() const { return repaints_; }  // how often repaint_meter has run
    bool drawing_straight_to_x() const { return !qt_repaint_only_ && window_pixels_ != nullptr; }
    // The tooltip's text as it would show now (meter_tooltip.h), and the tooltip itself.
    QString tooltip_text() const;
    const MeterTip& tip() const { return *tip_; }
    MeterTip& tip() { return *tip_; }

    void setVisible(bool visible) override;

  signals:
    // A right click on the meter, the Menu key or Shift+F10: the settings dialog's turn.
    void settings_requested();

  protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    enum class Lamp { initial, lit, dark };

    void build_controls();
    struct CaptionLook {
        int pixels;
        const char* family;
        bool bold;
        bool on_black;  // the scale's captions sit on black, the others on the window's grey
    };
    QLabel* make_label(const char* name, const char* text, QRect geometry, const CaptionLook& look);
    void show_cycle(const MeterFrame& frame);
    void draw_frame(const MeterFrame& frame);
    void draw_pending_frame();
    void apply_edited_settings(bool accepted);
    void save_window_place();
    QPoint place_to_save();
    void set_lamp(Lamp lamp);
    void set_background(Colour colour);
    void set_client_width(int width);
    void set_client_size(QSize size);
    QSize client_size() const { return {client_width_, client_height_}; }
    X11WindowPixels* window_pixels();
    void refresh_tooltip();

    MeterModel& model_;
    Controls controls_{};
    MeterRenderer renderer_;

    bool activated_ = false;  // place_window has run
    // The frame's place and the window's fixed size, kept through the window manager's changes.
    FixedWindowPlace* place_ = nullptr;
    bool left_pressed_ = false;
    bool qt_repaint_only_ = false;
    int client_width_ = kClientWidthWithMS;
    int client_height_ = kClientHeight;  // with the loudness panel's height while it is shown
    LoudnessPanel* loudness_panel_ = nullptr;
    // Topmost through the window manager on X: asked for only once the window is mapped, and
    // only when it changes.
    bool on_x11_ = false;
    bool mapped_ = false;
    bool above_asked_ = false;
    bool blocked_ = false;  // a modal window of the program is open
    Lamp lamp_ = Lamp::initial;
    int repaints_ = 0;
    bool expose_seen_ = false;  // a platform repaint has run repaint_meter since the first show
    // The bars' way to the screen, opened for the native window at the first buffer after each
    // repaint (nothing where it does not fit: the toolkit's repaint then carries them).
    std::unique_ptr<X11WindowPixels> window_pixels_;
    WId window_pixels_for_ = 0;
    // The frame waiting for the end of the wake-up, with draw_once_per_wakeup.
    QMetaObject::Connection draw_before_wait_;
    std::optional<MeterFrame> pending_frame_;
    // The meter's tooltip, kept current while it stays up.
    static constexpr int kBuffersPerTipRefresh = 10;  // about 250 ms
    MeterTip* tip_ = nullptr;
    int buffers_since_tip_ = 0;
};

}  // namespace orvalis
