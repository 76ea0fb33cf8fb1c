#pragma once
// The settings dialog: created hidden at start-up, opened modally by a right click on the meter
// window. Its calibration and decay boxes are also live inputs of the meter at every buffer,
// whether the dialog is shown or not. The settings lock lives here too.
#include <QColor>
#include <QDialog>
#include <QPoint>
#include <memory>
#include <string>

#include "buffer_cycle.h"
#include "settings.h"
#include "settings_store.h"

class QCheckBox;
class QColorDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStyle;
class TForm1;
class ColourSwatch;

class TForm2 : public QDialog {
    Q_OBJECT

  public:
    // `meter`, `settings` and `store` must outlive the dialog.
    TForm2(TForm1& meter, orvalis::Settings& settings, orvalis::SettingsStore& store,
           QWidget* parent = nullptr);
    ~TForm2() override;

    // The right-click action: fill the controls from the settings, run the dialog modally,
    // apply and save on OK, restore the calibration box otherwise.
    void open_settings();

    // Per buffer: both live boxes back to their normal colour, then their texts (UTF-8).
    struct LiveTexts {
        std::string cal, decay;
    };
    const LiveTexts& take_live_texts();
    // Per buffer, after the cycle: the headroom text, or the boxes that did not convert in red.
    void show_cycle_feedback(const orvalis::CycleResult& r);
    // At every repaint of the meter window: both live boxes get the stored texts, unless the
    // dialog is open and the user may be typing in them.
    void refill_live_boxes();

    // Handlers, public so tests can reach them the way the controls do.
    void Button1Click();
    void AbarClick();
    void BbarClick();
    void MbarClick();
    void SbarClick();
    void LockSetClick();
    void show_lock_state();

    // The lock's pair for the dialog's save: the password value to store and the lock flag.
    struct LockValues {
        std::string password;
        bool locked = false;
    };
    LockValues lock_values_for_save();

    // Red for a box whose text did not convert (0x00BBGGRR 0x0000FF).
    static constexpr orvalis::Colour kFailedBoxColour = 0x0000FF;

    // The controls, by their names.
    QFrame* Panel1;
    QLabel* Image1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QFrame* Panel2;
    QLabel* Label9;
    QLabel* Label5;
    QLineEdit* Edit1;
    QLabel* Label7;
    QLabel* Label6;
    QLabel* Label13;
    QLabel* Label14;
    QLabel* Label10;
    QLineEdit* Edit2;
    QLabel* Label11;
    QGroupBox* GroupBox1;
    QRadioButton* RadioButton3;
    QRadioButton* RadioButton4;
    QGroupBox* GroupBox2;
    QRadioButton* RadioButton1;
    QRadioButton* RadioButton2;
    QGroupBox* GroupBox3;
    QRadioButton* RadioButton5;
    QRadioButton* RadioButton6;
    QCheckBox* CheckBox1;
    QCheckBox* CheckBox2;
    QCheckBox* CheckBox3;
    QLabel* Label8;
    QLabel* Label4;
    QLabel* Label12;
    ColourSwatch* Abar;
    ColourSwatch* Bbar;
    ColourSwatch* Mbar;
    ColourSwatch* Sbar;
    QCheckBox* LockSet;
    QLabel* Label15;
    QLineEdit* passwordbox;
    QPushButton* Button1;
    QColorDialog* ColorDialog1 = nullptr;  // made by colour_chooser() at its first use
    QColorDialog* colour_chooser();

  private:
    void build_controls();
    void fill_live_boxes();
    void centre_on_screen();
    void swatch_click(ColourSwatch& swatch);
    void set_box_colour(QLineEdit& box, const QColor& colour);
    void lock_panel();
    void save_dialog();

    TForm1& meter_;
    orvalis::Settings& settings_;
    orvalis::SettingsStore& store_;
    QColor last_chosen_colour_{Qt::black};  // where the colour chooser opens next
    bool placed_ = false;                   // centred once, then reopened where last left
    bool running_ = false;                  // between showing and taking the result
    QPoint last_position_;
    QColor normal_box_colour_;
    QColor edit1_colour_, edit2_colour_;     // what set_box_colour last gave each box
    LiveTexts live_texts_;                   // what the two boxes hold
    std::unique_ptr<QStyle> control_style_;  // shared by the radio buttons and passwordbox
};
