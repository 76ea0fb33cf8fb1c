// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings dialog: made hidden at start-up, opened modally by a right click on the meter
// window. Its calibration and decay boxes are the meter's live texts, edited through the model
// whether the dialog is shown or not; the model keeps them whole, and a text too long for a box
// (a stored one: a settings file may hold megabytes) is shown shortened. It shows the settings
// lock, whose rules are in settings_lock.h.
#include <QColor>
#include <QDialog>
#include <QMargins>
#include <QPoint>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "fixed_window_place.h"
#include "meter_model.h"
#include "settings_lock.h"

class QCheckBox;
class QColorDialog;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStyle;
namespace orvalis {

class ColourSwatch;

class SettingsDialog : public QDialog {
    Q_OBJECT

  public:
    // `model` must outlive the dialog; the dialog opens centred over `meter_window`'s screen,
    // with its frame's margins.
    SettingsDialog(MeterModel& model, const QWidget& meter_window, QWidget* parent = nullptr);
    ~SettingsDialog() override;

    // The right-click action: fill the controls from the settings, run the dialog modally,
    // apply and save on OK, restore the calibration box otherwise.
    void open_settings();
    void done(int result) override;  // every way the dialog closes: OK, the close box

    // The lock (settings_lock.h) shown: its state on opening; the LockSettings box's handler,
    // which runs on the user's click and whenever the program changes the box.
    void show_lock_state();
    void lock_toggled();

    // A click on a colour swatch, L, R, M or S: the colour chooser, then the swatch.
    void choose_colour(Channel channel);

    // Red for a box whose text did not convert (0x00BBGGRR 0x0000FF).
    static constexpr Colour kFailedBoxColour = 0x0000FF;

    // The controls, for tests. Each control's object name is its accessor's ("calibration_box"),
    // the swatches' "l_swatch" to "s_swatch".
    QLineEdit* calibration_box() const { return calibration_box_; }
    QLineEdit* decay_box() const { return decay_box_; }
    QLabel* headroom_value() const { return headroom_value_; }
    QFrame* settings_panel() const { return settings_panel_; }
    QRadioButton* ms_minus_6db_button() const { return ms_minus_6db_button_; }
    QRadioButton* ms_minus_3db_button() const { return ms_minus_3db_button_; }
    QRadioButton* scale_marks_button() const { return scale_marks_button_; }
    QRadioButton* scale_db_button() const { return scale_db_button_; }
    QRadioButton* ab_button() const { return ab_button_; }
    QRadioButton* lr_button() const { return lr_button_; }
    QCheckBox* yellow_segment_box() const { return yellow_segment_box_; }
    QCheckBox* on_top_box() const { return on_top_box_; }
    QCheckBox* peak_hold_box() const { return peak_hold_box_; }
    ColourSwatch* swatch(Channel channel) const { return swatches_[channel]; }
    QCheckBox* lock_box() const { return lock_box_; }
    QLabel* password_caption() const { return password_caption_; }
    QLineEdit* password_box() const { return password_box_; }
    QPushButton* ok_button() const { return ok_button_; }
    QComboBox* source_box() const { return source_box_; }
    QCheckBox* true_peak_box() const { return true_peak_box_; }
    QCheckBox* loudness_panel_box() const { return loudness_panel_box_; }
    QColorDialog* colour_chooser();  // made at its first use

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    bool focusNextPrevChild(bool next) override;

  private:
    void build_controls();
    void show_feedback(const LiveTextFeedback& feedback);
    void show_live_texts();
    void show_live_text(QLineEdit& box, const std::string& text);
    void take_settings();
    void show_sources();
    int source_text_room() const;
    void centre_on_screen();
    void set_box_colour(QLineEdit& box, const QColor& colour);
    void show_lock(LockState state);
    LockRow lock_row(const std::string& typed) const;
    void save_dialog();

    MeterModel& model_;
    const QWidget& meter_window_;

    QLabel* version_caption_ = nullptr;
    QFrame* settings_panel_ = nullptr;
    QLineEdit* calibration_box_ = nullptr;
    QLabel* headroom_value_ = nullptr;
    QLineEdit* decay_box_ = nullptr;
    QRadioButton* ms_minus_6db_button_ = nullptr;
    QRadioButton* ms_minus_3db_button_ = nullptr;
    QRadioButton* scale_marks_button_ = nullptr;
    QRadioButton* scale_db_button_ = nullptr;
    QRadioButton* ab_button_ = nullptr;
    QRadioButton* lr_button_ = nullptr;
    QCheckBox* yellow_segment_box_ = nullptr;
    QCheckBox* on_top_box_ = nullptr;
    QCheckBox* peak_hold_box_ = nullptr;
    std::array<ColourSwatch*, kChannels> swatches_{};  // L, R, M, S
    QCheckBox* lock_box_ = nullptr;
    QLabel* password_caption_ = nullptr;
    QLineEdit* password_box_ = nullptr;
    QPushButton* ok_button_ = nullptr;
    QLabel* source_caption_ = nullptr;
    QComboBox* source_box_ = nullptr;
    QCheckBox* true_peak_box_ = nullptr;
    QCheckBox* loudness_panel_box_ = nullptr;
    QLabel* true_peak_hint_ = nullptr;
    QColorDialog* colour_chooser_ = nullptr;

    QColor last_chosen_colour_{Qt::black};  // where the colour chooser opens next
    bool placed_ = false;                   // centred once, then reopened where last left
    QPoint last_place_;  // the frame's top-left at the last closing, the X screen's pixels
    // The frame's place and the dialog's fixed size, kept through the window manager's changes.
    FixedWindowPlace* place_ = nullptr;
    QColor normal_box_colour_;
    QColor calibration_box_colour_, decay_box_colour_;  // what set_box_colour last gave each
    bool showing_ = false;                   // the dialog itself puts a live text into its box
    std::unique_ptr<QStyle> control_style_;  // shared by the radio buttons and the password box
};

}  // namespace orvalis
