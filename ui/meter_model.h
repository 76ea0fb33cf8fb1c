// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The meter behind the two windows: the settings in memory with their store, the live
// calibration and decay texts (converted when they change), the meter state, the scale table,
// the S+20 boost and the capture stream. It runs the buffer cycle on every buffer the stream
// hands it and tells the views what came of it; the meter window and the settings dialog
// read and change it, and never each other. It shows no window and never ends the program: a
// failure goes to its owner as a signal.
#include <QObject>
#include <QString>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "buffer_consumer.h"
#include "capture_stream.h"
#include "measures.h"
#include "meter_state.h"
#include "scale.h"
#include "settings.h"
#include "settings_store.h"
#include "source_choice.h"
#include "wave_input.h"

namespace orvalis {

// What the settings dialog shows of the live texts: whether each converts, and the
// calibration's headroom when it does.
struct LiveTextFeedback {
    bool calibration_ok = false;
    std::string headroom;  // "4 dB"; empty when !calibration_ok
    bool decay_ok = false;
    bool operator==(const LiveTextFeedback&) const = default;
};

class MeterModel final : public QObject, private BufferConsumer {
    Q_OBJECT

  public:
    // `store` and `input` must outlive the model; `decimal_separator` is the locale's, in UTF-8.
    MeterModel(SettingsStore& store, WaveInput& input, std::string decimal_separator);

    // Start-up, in this order: the settings from the store (the live texts take the stored
    // ones), the meter window, then the capture device. A store that cannot be read leaves the
    // initial settings in force and gives its status, for the owner to report; a failure of the
    // capture device comes as capture_error.
    StoreStatus load_settings();
    void open_capture();

    // What is metered. The stored choice is settings().source; a source given for this run
    // (--source) stands in for it until the user picks one in the dialog and presses OK. A pick
    // in the dialog takes effect at once, as the live boxes do; OK keeps it, the close box
    // returns to what was metered before. `choice` is the device's switch (none: what is
    // metered never changes); both are set before open_capture.
    void set_source_choice(SourceChoice* choice);
    void set_source_for_this_run(std::string source) { source_for_run_ = std::move(source); }
    const std::string& metered_source() const { return metered_source_; }
    void pick_source(const std::string& source);
    // OK in the dialog: the source picked, if one was, becomes the stored one.
    void keep_picked_source();
    // What the server offers, as the device last heard it; sources_changed tells of changes.
    const ServerSources& offered_sources() const;
    // The source the device records from now (empty: not known, or an application's stream).
    std::string recorded_source() const;
    // The held peak of each bar (L, R, M, S) in dBFS, as level_dbfs reads the marker the last
    // frame drew; nothing where it drew none or it sits at the floor. (The state's own marker is
    // 0 for the buffer its hold ends in, though the frame still draws it, and it re-arms at the
    // next: over a steady tone the frame's reads steadily.)
    std::array<std::optional<double>, kChannels> held_peaks_dbfs() const;
    // The held true peak of L and R in dBTP, held as the markers are and reset with them;
    // nothing where none is held. Measured on every buffer, "True peak" on or off.
    std::array<std::optional<double>, 2> held_true_peaks_dbtp() const;
    // The momentary (400 ms) and short-term (3 s) loudness in LUFS, nothing over silence;
    // worked out again every 100 ms of buffers.
    struct Loudness {
        std::optional<double> momentary;
        std::optional<double> short_term;
    };
    Loudness loudness() const;
    // The programme's integrated loudness, loudness range, highest true peak and time since the
    // start or the last reset. While paused it holds and its time stops; M and S go on.
    ProgrammeFigures programme() const { return measures_.programme.figures(); }
    void set_programme_paused(bool paused);
    // The user's programme reset (programme_reset follows). Another source, picked or followed,
    // resets it too, with the loudness windows and the held peaks: it is another sound.
    void reset_programme();

    Settings& settings() { return settings_; }
    const Settings& settings() const { return settings_; }

    // The calibration and decay boxes, live at every buffer whether the dialog is open or not.
    const std::string& live_calibration() const { return live_calibration_; }
    const std::string& live_decay() const { return live_decay_; }
    void set_live_calibration(std::string_view text);
    void set_live_decay(std::string_view text);
    // The live texts' conversion as it stands; feedback_changed tells of each change.
    LiveTextFeedback feedback() const;
    // Both live texts back to the stored ones (every repaint of the meter), unless the dialog
    // is open and its user may be typing in them.
    void restore_live_texts();

    // The settings dialog's run: while it is open the live texts are its user's.
    void begin_editing();
    void end_editing(bool accepted);
    bool editing() const { return editing_; }
    // The dialog's set to the store; `password` and `locked` come from the lock.
    StoreStatus save_dialog_set(std::string_view password, bool locked);
    // The window's place and the M-S columns' state, when the meter window closes.
    StoreStatus save_window_set(int left, int top);

    bool boost() const { return boost_; }  // the S+20 side boost; not stored, off at start
    void set_boost(bool on) { boost_ = on; }
    const MeterState& meter_state() const { return state_; }
    void reset_peaks() {  // the user's reset
        state_.reset();
        true_peak_hold_.reset();
    }
    void restart_markers() { state_.restart_markers(); }  // every repaint
    void fill_scale_table() { orvalis::fill_scale_table(table_); }

    // The close query: false while the capture drains (close_granted follows).
    bool close_query() { return capture_.close_query(); }

  signals:
    // After every buffer: the frame to draw, with its lamp command.
    void cycle_done(const MeterFrame& frame);
    // A live text was converted with another result than before.
    void feedback_changed(const LiveTextFeedback& feedback);
    // The model changed the live texts itself (restore_live_texts).
    void live_texts_restored();
    // The dialog has closed; `accepted` when its settings were applied.
    void editing_finished(bool accepted);
    // What the server offers has changed.
    void sources_changed();
    // The drain is over: the meter window may close now.
    void close_granted();
    // A checked step of the capture device failed; `message` is the text for the user. The
    // meter stops metering; the capture takes back what buffers still arrive.
    void capture_error(const QString& message);
    // Another source is metered, picked or followed: its peaks, held markers and programme
    // start again (programme_reset follows), and the window darkens the lamp, as the user's
    // reset does.
    void another_sound();
    // The programme measurement started again: the user's reset, or another source.
    void programme_reset();

  private:
    void consume(CaptureBuffer buffer) override;
    void capture_closed() override;
    void capture_failed(std::string_view message) override;
    void tell_if_changed(const LiveTextFeedback& before);
    // What the device records now, as far as what the server offers tells (a followed default
    // names the source it is on); empty while not known.
    std::string source_followed() const;
    void offered_changed();
    void start_another_sound();

    SettingsStore& store_;
    std::string decimal_separator_;
    Settings settings_;
    std::string live_calibration_;
    std::string live_decay_;
    Calibration calibration_;  // live_calibration_ converted
    Decay decay_;              // live_decay_ converted
    bool editing_ = false;
    bool boost_ = false;
    MeterState state_;
    std::array<MarkerLine, kChannels> shown_markers_{};  // by the last frame
    Measures measures_;
    TruePeakHold true_peak_hold_;
    std::string source_followed_;  // source_followed() when last looked at
    mutable Loudness loudness_figures_;
    mutable int buffers_since_loudness_ = -1;  // buffers since loudness_figures_; -1: never
    ScaleTable table_;
    CaptureStream capture_;
    SourceChoice* source_choice_ = nullptr;
    std::optional<std::string> source_for_run_;
    std::string metered_source_;
    std::string source_before_editing_;
    bool source_picked_ = false;  // in this run of the dialog
};

}  // namespace orvalis
