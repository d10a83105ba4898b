#include "batch/qt/fittedlines.h"

#include <QStringList>

namespace qvl {
namespace {

// `text` cut into lines no wider than `width`, anywhere (a file name has no
// spaces to break at); a character pair is never split.
QStringList Broken(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QString piece(text[i]);
        if (text[i].isHighSurrogate() && i + 1 < text.size()) piece += text[++i];
        if (!line.isEmpty() && metrics.horizontalAdvance(line + piece) > width) {
            lines << line;
            line.clear();
        }
        line += piece;
    }
    if (!line.isEmpty()) lines << line;
    return lines;
}

}  // namespace

QString FittedLines(const QString& text, const QFontMetrics& metrics, int width) {
    QStringList shown;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (metrics.horizontalAdvance(line) <= width) {
            shown << line;
            continue;
        }
        const qsizetype slash = line.lastIndexOf(QLatin1Char('/'));
        const QString name = slash < 0 ? line : line.mid(slash + 1);
        const QString folder = slash < 0 ? QString() : line.left(slash + 1);
        const int room = width - metrics.horizontalAdvance(name);
        if (!folder.isEmpty() && room >= metrics.horizontalAdvance(QStringLiteral("…/"))) {
            shown << metrics.elidedText(folder, Qt::ElideMiddle, room) + name;
        } else {
            shown << Broken(folder.isEmpty() ? name : QStringLiteral("…/") + name, metrics, width);
        }
    }
    return shown.join(QLatin1Char('\n'));
}

}  // namespace qvl
