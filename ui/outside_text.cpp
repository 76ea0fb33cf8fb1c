// SPDX-License-Identifier: GPL-3.0-or-later
#include "outside_text.h"

#include <QTextDocument>
#include <cstddef>
#include <string>

#include "terminal_text.h"

namespace orvalis {

QString shown_outside_text(std::string_view utf8, int max_characters) {
    // Only the part that can be shown is escaped: a megabyte of a stored value costs no more
    // than its first few hundred bytes. An escape is at most six characters for one to four
    // bytes, so this many bytes give more characters than are shown.
    const std::size_t kept_bytes = std::size_t(max_characters > 0 ? max_characters : 1) * 4;
    const bool cut = utf8.size() > kept_bytes;
    std::string_view kept = utf8.substr(0, kept_bytes);
    // Not in the middle of a character: a cut sequence would read as broken bytes.
    if (cut) {
        std::size_t end = kept.size();
        while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
        kept = kept.substr(0, end);
    }
    const std::string visible = terminal_text(kept);
    QString shown = QString::fromUtf8(visible.data(), static_cast<qsizetype>(visible.size()));
    if (!cut && shown.size() <= max_characters) return shown;
    qsizetype length = max_characters - 1;
    if (length > 0 && shown.at(length - 1).isHighSurrogate()) --length;  // a whole character
    return shown.left(length) + QChar(0x2026);
}

QString plain_tooltip(const QString& shown) {
    return Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal);
}

}  // namespace orvalis
