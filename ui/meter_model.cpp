// SPDX-License-Identifier: GPL-3.0-or-later
#include "meter_model.h"

#include <cmath>
#include <utility>

#include "buffer_cycle.h"

namespace orvalis {

MeterModel::MeterModel(SettingsStore& store, WaveInput& input, std::string decimal_separator)
    : store_(store),
      decimal_separator_(std::move(decimal_separator)),
      calibration_(calibrate(live_calibration_, decimal_separator_)),
      decay_(convert_decay(live_decay_)),
      capture_(input, *this) {}

StoreStatus MeterModel::load_settings() {
    // On a failure the meter runs on its initial settings; a save will say again what is wrong.
    const StoreStatus status = load(settings_, store_);
    set_live_calibration(settings_.calibration);
    set_live_decay(settings_.decay);
    state_.level.fill(0);
    return status;
}

void MeterModel::open_capture() {
    if (source_for_run_) {
        metered_source_ = *source_for_run_;  // the device was made for it
    } else {
        metered_source_ = settings_.source;
        if (source_choice_ != nullptr) {
            source_choice_->record_from(metered_source_, MissingSource::meter_default_meanwhile);
        }
    }
    capture_.open_capture();
}

void MeterModel::set_source_choice(SourceChoice* choice) {
    source_choice_ = choice;
    if (choice != nullptr) choice->on_offered_changed([this] { offered_changed(); });
}

void MeterModel::pick_source(const std::string& source) {
    source_picked_ = true;
    if (source == metered_source_) return;
    metered_source_ = source;
    if (source_choice_ != nullptr) {
        source_choice_->record_from(source, MissingSource::meter_default_meanwhile);
    }
    source_followed_ = source_followed();
    start_another_sound();
}

std::string MeterModel::source_followed() const {
    const ServerSources& offered = offered_sources();
    if (offered.sources.empty()) return {};
    if (metered_source_.empty() || metered_source_ == kDefaultSourceName) {
        return offered.default_source;
    }
    if (metered_source_ == kDefaultMonitorName) return offered.default_monitor;
    if (metered_source_.starts_with(kApplicationSourcePrefix) ||
        offered.find(metered_source_) != nullptr) {
        return metered_source_;
    }
    return offered.default_source;  // metered meanwhile, until the server has the one named
}

void MeterModel::offered_changed() {
    const std::string followed = source_followed();
    const bool moved =
        !source_followed_.empty() && !followed.empty() && followed != source_followed_;
    if (!followed.empty()) source_followed_ = followed;
    if (moved) start_another_sound();
    emit sources_changed();
}

void MeterModel::start_another_sound() {
    measures_.start_again();
    buffers_since_loudness_ = -1;
    // The user's reset lets the markers lapse at the next buffer; these are another sound's,
    // gone at once.
    reset_peaks();
    state_.restart_markers();
    shown_markers_ = {};
    emit another_sound();
    emit programme_reset();
}

void MeterModel::set_programme_paused(bool paused) {
    if (paused) {
        measures_.programme.pause();
    } else {
        measures_.programme.resume();
    }
}

void MeterModel::reset_programme() {
    measures_.programme.reset();
    emit programme_reset();
}

void MeterModel::keep_picked_source() {
    if (!source_picked_) return;
    settings_.source = metered_source_;
    source_for_run_.reset();
}

const ServerSources& MeterModel::offered_sources() const {
    static const ServerSources none;
    return source_choice_ != nullptr ? source_choice_->offered() : none;
}

std::string MeterModel::recorded_source() const {
    return source_choice_ != nullptr ? source_choice_->recorded_source() : std::string();
}

std::array<std::optional<double>, kChannels> MeterModel::held_peaks_dbfs() const {
    std::array<std::optional<double>, kChannels> held;
    for (int c = 0; c < kChannels; ++c) {
        const auto i = static_cast<std::size_t>(c);
        const MarkerLine& marker = shown_markers_[i];
        if (!marker.drawn || marker.level <= 0) continue;
        const auto boost = c == S && boost_ ? IndexBoost::times_ten : IndexBoost::none;
        held[i] = level_dbfs(table_, marker.level, calibration_.divisor, boost);
    }
    return held;
}

std::array<std::optional<double>, 2> MeterModel::held_true_peaks_dbtp() const {
    auto dbtp = [](double ratio) -> std::optional<double> {
        if (ratio <= 0) return std::nullopt;
        return 20 * std::log10(ratio);
    };
    return {dbtp(true_peak_hold_.peak.left), dbtp(true_peak_hold_.peak.right)};
}

MeterModel::Loudness MeterModel::loudness() const {
    // Summing the windows costs about as much as a buffer's filtering, and the tooltip asks at
    // every buffer while it is shown.
    constexpr int kBuffersPer100Ms = 4;
    if (buffers_since_loudness_ < 0 || buffers_since_loudness_ >= kBuffersPer100Ms) {
        loudness_figures_ = {measures_.loudness.momentary_lufs(),
                             measures_.loudness.short_term_lufs()};
        buffers_since_loudness_ = 0;
    }
    return loudness_figures_;
}

void MeterModel::set_live_calibration(std::string_view text) {
    if (text == live_calibration_) return;  // a repaint's refill usually changes nothing
    live_calibration_ = text;
    const LiveTextFeedback before = feedback();
    calibration_ = calibrate(text, decimal_separator_);
    tell_if_changed(before);
}

void MeterModel::set_live_decay(std::string_view text) {
    if (text == live_decay_) return;
    live_decay_ = text;
    const LiveTextFeedback before = feedback();
    decay_ = convert_decay(text);
    tell_if_changed(before);
}

LiveTextFeedback MeterModel::feedback() const {
    return {calibration_.ok, calibration_.headroom, decay_.ok};
}

void MeterModel::tell_if_changed(const LiveTextFeedback& before) {
    const LiveTextFeedback now = feedback();
    if (now != before) emit feedback_changed(now);
}

void MeterModel::restore_live_texts() {
    if (editing_) return;
    set_live_calibration(settings_.calibration);
    set_live_decay(settings_.decay);
    emit live_texts_restored();
}

void MeterModel::begin_editing() {
    editing_ = true;
    source_before_editing_ = metered_source_;
    source_picked_ = false;
}

void MeterModel::end_editing(bool accepted) {
    editing_ = false;
    if (!accepted) pick_source(source_before_editing_);  // the close box: back to what it was
    source_picked_ = false;
    emit editing_finished(accepted);
}

StoreStatus MeterModel::save_dialog_set(std::string_view password, bool locked) {
    return orvalis::save_dialog_set(settings_, store_, password, locked);
}

StoreStatus MeterModel::save_window_set(int left, int top) {
    return orvalis::save_window_set(store_, left, top, settings_.show_ms);
}

void MeterModel::consume(CaptureBuffer buffer) {
    using enum MidSideScale;
    // Measured whatever the setting, for the tooltip; the lamp reads them only with it on.
    const TruePeaks true_peaks = measures_.add(buffer);
    if (buffers_since_loudness_ >= 0) ++buffers_since_loudness_;
    true_peak_hold_.advance(true_peaks, settings_.peak_hold);
    const CycleOptions options{
        .mid_side = settings_.ms_minus_6db ? minus_6db : minus_3db,
        .meter = {.divisor = calibration_.divisor,
                  .decay = decay_.per_buffer,
                  .side_boost = boost_,
                  .peak_hold = settings_.peak_hold},
        .lamp_true_peaks = settings_.true_peak ? std::optional(true_peaks) : std::nullopt,
    };
    const MeterFrame frame = process_buffer(buffer, options, table_, state_);
    shown_markers_ = frame.marker;
    emit cycle_done(frame);
}

void MeterModel::capture_closed() { emit close_granted(); }

void MeterModel::capture_failed(std::string_view message) {
    emit capture_error(QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())));
}

}  // namespace orvalis
