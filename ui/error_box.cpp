// SPDX-License-Identifier: GPL-3.0-or-later
#include "error_box.h"

#include <QMessageBox>
#include <cstdlib>

namespace orvalis {

void end_with_capture_error(const QString& message) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral(" Orvalis Error"), message,
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("error_box"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
    std::_Exit(EXIT_FAILURE);  // at once: nothing is saved, no destructor runs
}

void show_warning(QWidget* parent, const QString& caption, const QString& message) {
    QMessageBox box(QMessageBox::Warning, caption, message, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace orvalis
