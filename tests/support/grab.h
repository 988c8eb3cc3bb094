#pragma once
// A window grabbed as drawn (Qt's offscreen platform) and saved as a PNG for a
// person to look at. Every shot goes to the test program's own folder; a shot that
// is also one of the README's pictures is written a second time, under its README
// name, into the folder CENSHUO_README_SCREENS names (scripts/screens sets it to
// docs/screens). Without that variable the README's pictures stay as they are.

#include <QByteArray>
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace censhuo::testing {

// True when every file asked for was written.
inline bool save_grab(QWidget& window, const QString& folder, const QString& file_name,
                      const QString& readme_name = QString())
{
    const QPixmap shot = window.grab();
    if (shot.isNull() || !QDir().mkpath(folder) || !shot.save(QDir(folder).filePath(file_name), "PNG"))
        return false;
    const QByteArray readme = qgetenv("CENSHUO_README_SCREENS");
    if (readme_name.isEmpty() || readme.isEmpty())
        return true;
    const QString readme_folder = QString::fromLocal8Bit(readme);
    return QDir().mkpath(readme_folder) && shot.save(QDir(readme_folder).filePath(readme_name), "PNG");
}

} // namespace censhuo::testing
