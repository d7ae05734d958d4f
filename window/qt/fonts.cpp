#include "window/qt/fonts.h"

#include <QFontDatabase>
#include <QString>
#include <QStringList>

namespace pasteurizer::qt {
namespace {

struct StandIn {
    const char* family = nullptr;
    QStringList substitutes; // tried in this order
};

} // namespace

void installFontSubstitutes() {
    // MS Sans Serif needs a stand-in of similar width: fontconfig's default sans family (DejaVu Sans) is
    // so much wider that the small labels of the drawing would overflow their boxes.
    const StandIn standIns[] = {
        {"Times New Roman", {"Liberation Serif", "Tinos"}},
        {"MS Sans Serif", {"Liberation Sans", "Arimo", "Arial"}},
    };
    for (const StandIn& s : standIns) {
        const QString family = QString::fromLatin1(s.family);
        if (!QFontDatabase::hasFamily(family) && QFont::substitutes(family).isEmpty()) {
            QFont::insertSubstitutions(family, s.substitutes);
        }
    }
}

QFont makeFont(const FontChoice& choice) {
    QFont font(QString::fromUtf8(choice.family.data(), static_cast<qsizetype>(choice.family.size())));
    font.setStyleHint(choice.family == "Times New Roman" ? QFont::Serif : QFont::SansSerif);
    font.setPointSizeF(choice.points);
    font.setBold(choice.bold);
    return font;
}

} // namespace pasteurizer::qt
