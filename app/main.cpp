// The program's start: the application title, the meter window (which loads the settings and
// opens the capture device), the hidden settings dialog, then the event loop until the meter
// window has closed.
#include <QApplication>
#include <QByteArray>
#include <QLocale>
#include <QString>
#include <cstring>
#include <memory>
#include <string>

#include "Unit2.h"
#include "emblem.h"
#include "font_substitutes.h"
#include "hive_file_store.h"
#include "pulse_wave_input.h"
#include "settings.h"
#include "unit1.h"

namespace {

// Under Wayland no client can keep itself on top or place itself, so the window goes through
// XWayland unless the user chose a platform; plain Wayland stays as the fallback.
void prefer_x11_under_wayland(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
            return;
        }
    }
    const bool wayland = qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
                         qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    if (wayland) qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb;wayland"));
}

// The numeric locale's decimal separator (LC_ALL, then LC_NUMERIC, then LANG), in UTF-8.
std::string decimal_separator() {
    const QString point = QLocale::system().decimalPoint();
    return point.isEmpty() ? std::string(".") : point.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    prefer_x11_under_wayland(argc, argv);
    install_font_substitutes();
    QApplication app(argc, argv);

    // The title every window of the program is known by; no display name, which Qt would add
    // to each window's own caption.
    QCoreApplication::setApplicationName(QStringLiteral("Orvalis"));
    QGuiApplication::setDesktopFileName(QStringLiteral("orvalis"));
    QApplication::setWindowIcon(emblem_icon());

    orvalis::Settings settings;
    orvalis::HiveFileStore store(orvalis::default_hive_path());
    const std::unique_ptr<orvalis::WaveInput> input = orvalis::make_pulse_wave_input();

    TForm1 meter(settings, store, *input, decimal_separator());
    TForm2 dialog(meter, settings, store);
    meter.set_settings_dialog(&dialog);

    meter.show();
    return QApplication::exec();
}
