// SPDX-License-Identifier: GPL-3.0-or-later
#include "error_box.h"

#include <QMessageBox>
#include <QString>
#include <cstdlib>

void end_with_capture_error(std::string_view message) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral(" Orvalis Error"),
                    QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())),
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("error_box"));
    box.exec();
    std::_Exit(EXIT_FAILURE);  // at once: nothing is saved, no destructor runs
}
