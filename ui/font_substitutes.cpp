#include "font_substitutes.h"

#include <QFont>
#include <QString>

void install_font_substitutes() {
    // Liberation Sans keeps Arial's metrics, so captions sized for the originals still fit.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
}
