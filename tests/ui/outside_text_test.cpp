// SPDX-License-Identifier: GPL-3.0-or-later
// Text from outside the program where a person sees it: the meter's tooltip, the Source list
// and its rows' tooltips, the error box. Any local audio client can name itself anything, so
// each surface is tried with markup that would load a file (an image, a FIFO that blocks
// whoever opens it), a link, bold text and control characters.
#include "outside_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "error_box.h"
#include "meter_session.h"

namespace orvalis {

namespace {

using orvalis::testing::wait_until;

// The raw text and how it must read, character for character.
struct Hostile {
    const char* name;
    std::string raw;
    QString shown;
};

// A FIFO in a private folder: opening it for reading blocks until a writer comes, which none
// does, so a surface that took the text for markup would hang here for good.
class HostileTexts {
  public:
    HostileTexts() {
        const std::string fifo = (dir_.path() + QStringLiteral("/fifo")).toStdString();
        const std::string image = (dir_.path() + QStringLiteral("/pixel.png")).toStdString();
        mkfifo(fifo.c_str(), 0600);
        QImage pixel(40, 40, QImage::Format_RGB32);
        pixel.fill(Qt::red);
        pixel.save(QString::fromStdString(image));
        cases_ = {
            {"image", "<img src=\"" + image + "\">",
             QString::fromStdString("<img src=\"" + image + "\">")},
            {"fifo", "<img src=" + fifo + ">", QString::fromStdString("<img src=" + fifo + ">")},
            {"link", "<a href=\"https://example.org\">click</a>",
             QStringLiteral("<a href=\"https://example.org\">click</a>")},
            {"bold", "<b>bold</b> &amp;", QStringLiteral("<b>bold</b> &amp;")},
            {"newline", "Two\nlines\tand\x1b[31m red",
             QStringLiteral("Two\\nlines\\tand\\x1b[31m red")},
        };
    }
    const std::vector<Hostile>& cases() const { return cases_; }

  private:
    QTemporaryDir dir_;
    std::vector<Hostile> cases_;
};

// What a person reads of a tooltip that Qt may take for markup.
QString as_read(const QString& tooltip) {
    if (!Qt::mightBeRichText(tooltip)) return tooltip;
    QTextDocument document;
    document.setHtml(tooltip);
    return document.toPlainText();
}

TEST(outside_text, shows_every_character_as_it_stands_on_one_line) {
    const HostileTexts texts;
    for (const Hostile& c : texts.cases()) {
        EXPECT_EQ(shown_outside_text(c.raw), c.shown) << c.name;
        EXPECT_EQ(as_read(plain_tooltip(c.shown)), c.shown) << c.name;
    }
    EXPECT_EQ(shown_outside_text("\xe2\x80\xae"
                                 "evil"),
              QStringLiteral("\\u202eevil"))
        << "a reordering mark is shown, not obeyed";
    EXPECT_EQ(shown_outside_text("caf\xc3\xa9 \xe9"), QStringLiteral("caf\u00e9 \\xe9"));
}

TEST(outside_text, a_long_text_is_cut_short_at_a_whole_character) {
    EXPECT_EQ(shown_outside_text(std::string(10, 'a'), 10), QString(10, 'a'));
    EXPECT_EQ(shown_outside_text(std::string(11, 'a'), 10), QString(9, 'a') + QChar(0x2026));
    // A megabyte, and characters of four bytes where the cut falls.
    std::string wide;
    for (int i = 0; i < 300000; ++i) wide += "\xf0\x9f\x8e\xb5";  // U+1F3B5
    const QString shown = shown_outside_text(wide);
    EXPECT_LE(shown.size(), kShownCharacters);
    EXPECT_GE(shown.size(), kShownCharacters - 1) << "each character is two UTF-16 units";
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_FALSE(shown.contains(QStringLiteral("\\x"))) << "no character split";
    EXPECT_EQ(shown_outside_text(std::string(1000, '\n')).size(), kShownCharacters);
}

class outside_text_on_screen : public meter_test::MeterSession {};

// The meter's tooltip names the source as the server describes it: drawn as it stands, as
// wide as its characters, on its own first line.
TEST_F(outside_text_on_screen, the_meters_tooltip_shows_descriptions_as_they_stand) {
    const HostileTexts texts;
    start();
    for (const Hostile& c : texts.cases()) {
        orvalis::ServerSources offered;
        offered.sources = {{"hostile.input", c.raw, true, "", "", ""}};
        offered.default_source = "hostile.input";
        sources.offer(offered);
        sources.recorded = "hostile.input";
        const QPoint at = meter->rect().center();
        QHelpEvent help(QEvent::ToolTip, at, meter->mapToGlobal(at));
        QApplication::sendEvent(meter, &help);
        MeterTip& tip = meter->tip();
        ASSERT_TRUE(wait_until([&] { return tip.shown() && tip.isVisible(); })) << c.name;
        const QString first_line = QStringLiteral("Default input: ") + c.shown;
        EXPECT_EQ(tip.text().section('\n', 0, 0), first_line) << c.name;
        EXPECT_EQ(tip.text().count('\n'), 3) << c.name << ": no line of its own";
        EXPECT_GE(tip.width(), QFontMetrics(tip.font()).horizontalAdvance(first_line)) << c.name;
        // Painted as a person sees it: the characters, not the picture they name.
        const QImage painted = tip.grab().toImage().convertToFormat(QImage::Format_RGB32);
        bool picture = false;
        for (int y = 0; y < painted.height(); ++y) {
            for (int x = 0; x < painted.width(); ++x)
                picture |= painted.pixel(x, y) == qRgb(255, 0, 0);
        }
        EXPECT_FALSE(picture) << c.name;
        tip.hide_tip();
    }
}

// The error box shows its message as it stands: a source's name the user typed is in it.
TEST(outside_text_death, the_error_box_shows_its_message_as_it_stands) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs the test session (tests/env/desktop-session.sh)";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString message = QStringLiteral("No source named \"<b>x</b><img src=/dev/zero>\".");
    EXPECT_EXIT(
        {
            QTimer watch;
            QObject::connect(&watch, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr || !box->isVisible()) return;
                const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
                std::fprintf(stderr, "plain=%d\n",
                             label != nullptr && label->textFormat() == Qt::PlainText &&
                                 label->text() == message);
                box->button(QMessageBox::Ok)->click();
            });
            watch.start(20);
            end_with_capture_error(message);
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "plain=1");
}

}  // namespace

}  // namespace orvalis
