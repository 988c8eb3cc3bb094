#pragma once
// The entries of a window's log pane without their "[HH:MM:SS] " stamps: a line
// without a stamp continues the entry before it (empty ones are left out).
// Header only: the tests that read a log pane link Qt Widgets themselves.

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QString>

#include <string>
#include <vector>

namespace censhuo::testing {

inline std::vector<std::string> log_pane_entries(const QPlainTextEdit& pane)
{
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    std::vector<std::string> out;
    for (const QString& line : pane.toPlainText().split(QLatin1Char('\n'))) {
        const auto match = stamp.match(line);
        if (match.hasMatch())
            out.push_back(line.mid(match.capturedLength()).toStdString());
        else if (!out.empty() && !line.isEmpty())
            out.back() += "\n" + line.toStdString();
    }
    return out;
}

} // namespace censhuo::testing
