#pragma once
// Text with paths in it, fitted to a width for a label: the progress
// dialog's status, the error box's names.

#include <QFontMetrics>
#include <QString>

namespace qvl {

// `text` with each line no wider than `width`: a line too wide loses the
// middle of its folder part (up to its last '/'), so the file name stays
// whole; a name wider than the whole line is broken over several lines.
QString FittedLines(const QString& text, const QFontMetrics& metrics, int width);

}  // namespace qvl
