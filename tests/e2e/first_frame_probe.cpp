// SPDX-License-Identifier: GPL-3.0-or-later
// Watches the screen for the first drawn buffer of the meter, for the whole-program measurement:
//
//   first_frame_probe RRGGBB TIMEOUT_MS
//
// Prints "ready" once it is watching, then, as soon as at least five pixels of the given colour
// are on screen, the wall-clock time in nanoseconds since the epoch (the clock of `date +%s%N`);
// exit status 1 if that does not happen within TIMEOUT_MS.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <ctime>

namespace {

long long now_ns() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

int pixels_of(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) n += (line[x] & 0xFFFFFF) == colour ? 1 : 0;
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: first_frame_probe RRGGBB TIMEOUT_MS\n");
        return 2;
    }
    const QRgb colour = QString::fromLatin1(argv[1]).toUInt(nullptr, 16) & 0xFFFFFF;
    const qint64 timeout = QString::fromLatin1(argv[2]).toLongLong();
    QScreen* screen = QGuiApplication::primaryScreen();
    std::printf("ready\n");
    std::fflush(stdout);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout) {
        const QImage image = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        if (pixels_of(image, colour) >= 5) {
            std::printf("%lld\n", now_ns());
            return 0;
        }
        QThread::msleep(2);
    }
    return 1;
}
