#pragma once
// The meter window: a narrow, fixed-size, normally topmost window with the meter graphics, the
// scale and channel captions, the "over" lamp and two small buttons. It owns the meter state,
// the scale table and the capture stream, whose buffers arrive here as WimDataEvent; each one
// is run through the buffer cycle and drawn.
//
// Repaints: the handler FormPaint runs when the window system asks the window to show itself
// again (first show, uncovering, un-minimising, a change of width), never after the drawing of
// a buffer, which puts only the strips it changed straight into the window.
#include <QWidget>
#include <memory>
#include <string>
#include <string_view>

#include "capture_host.h"
#include "capture_stream.h"
#include "meter_renderer.h"
#include "meter_state.h"
#include "scale.h"
#include "settings.h"
#include "settings_store.h"
#include "wave_input.h"
#include "x11_window_pixels.h"

class QLabel;
class QLineEdit;
class QPushButton;
class TForm2;

class TForm1 : public QWidget, public orvalis::CaptureHost {
    Q_OBJECT

  public:
    // The client area; B, the meter's baseline, is kBaselineAboveBottom above its bottom.
    static constexpr int kClientHeight = 345;
    static constexpr int kClientWidthWithMS = 120;
    static constexpr int kClientWidthWithoutMS = 64;
    static constexpr const char* kCaption = "  Orvalis";

    static constexpr orvalis::Colour kGrey = 0x808080;    // the window's colour
    static constexpr orvalis::Colour kMaroon = 0x000080;  // the window's colour with S+20 on
    static constexpr orvalis::Colour kLampDesign = 0x000046;
    static constexpr orvalis::Colour kLampLit = 0x0000FF;
    static constexpr orvalis::Colour kLampDark = 0x000029;

    // Runs FormCreate: loads the settings, sets the captions and opens the capture device (a
    // failure there ends the program behind a message box). `settings`, `store` and `input`
    // must outlive the window; `decimal_separator` is the locale's, in UTF-8.
    TForm1(orvalis::Settings& settings, orvalis::SettingsStore& store, orvalis::WaveInput& input,
           std::string decimal_separator, QWidget* parent = nullptr);
    ~TForm1() override;

    // The dialog is made after the window; until it is set, right clicks do nothing and the
    // cycle reads the stored calibration and decay texts.
    void set_settings_dialog(TForm2* dialog) { dialog_ = dialog; }

    // Caption helpers, used by the settings dialog too.
    void refresh_channel_caption();
    void refresh_scale_captions();
    void apply_topmost();

    // Event handlers, public so tests can reach them the way the window system does.
    void FormCreate();
    void FormActivate();
    void FormPaint();
    void FormClick();
    void FormMouseDown(Qt::MouseButton button);
    void dBButtonClick();
    void MSButtonClick();
    bool FormCloseQuery();
    void FormClose();

    // CaptureHost: the buffer handler's halves, the drain's last close and a fatal failure.
    orvalis::CycleResult run_cycle(orvalis::CaptureBuffer buffer) override;
    void show_cycle(const orvalis::CycleResult& result) override;
    void request_close() override;
    void fatal(std::string_view message) override;

    // What the window shows, for tests.
    bool boost() const { return boost_; }
    const MeterRenderer& renderer() const { return renderer_; }
    const orvalis::MeterState& meter_state() const { return state_; }
    int repaints() const { return repaints_; }  // how often FormPaint has run

    void setVisible(bool visible) override;

    // The controls, by their names.
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label8;
    QLabel* Label9;
    QLabel* Label10;
    QLabel* Label12;
    QLabel* Label11;
    QPushButton* dbButton;
    QLineEdit* over;
    QPushButton* MSButton;

  protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    enum class Lamp { design, lit, dark };

    void build_controls();
    QLabel* make_label(const char* name, const char* text, QRect geometry, bool bold, int pixels,
                       const char* family, bool on_black);
    void set_caption(QLabel& label, const char* text);
    void set_lamp(Lamp lamp);
    void set_background(orvalis::Colour colour);
    void set_client_width(int width);
    X11WindowPixels* window_pixels();

    orvalis::Settings& settings_;
    orvalis::SettingsStore& store_;
    std::string decimal_separator_;
    TForm2* dialog_ = nullptr;

    orvalis::MeterState state_;
    orvalis::ScaleTable table_;
    MeterRenderer renderer_;
    orvalis::CaptureStream capture_;

    bool boost_ = false;      // the S+20 side boost; not stored, off at every start
    bool activated_ = false;  // FormActivate has placed the window
    bool left_pressed_ = false;
    Lamp lamp_ = Lamp::design;
    int repaints_ = 0;
    bool expose_seen_ = false;  // a platform repaint has run FormPaint since the first show
    // The bars' way to the screen, opened for the native window at the first buffer after each
    // repaint (nothing where it does not fit: the toolkit's repaint then carries them).
    std::unique_ptr<X11WindowPixels> window_pixels_;
    WId window_pixels_for_ = 0;
};
