/*
 * Writes new content through QSaveFile, which collects it in a temporary file and renames that
 * over the target on commit. The string overload wraps its content in a producer and uses the same
 * path.
 */
#include "base/util/file_write.h"

#include "base/util/paths.h"

#include <QSaveFile>

namespace censhuo {

QString qt_path(const std::filesystem::path& file) { return QString::fromStdString(path_text(file)); }

void write_file_atomically(const std::filesystem::path& file, FileAccess access,
                           const std::function<void(const std::function<void(std::string_view)>& append)>& produce)
{
    QSaveFile out(qt_path(file));
    if (!out.open(QIODevice::WriteOnly))
        throw FileWriteError(out.errorString().toStdString());
    // A file system without modes does not stop the save.
    if (access == FileAccess::owner_only)
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Permissions are set before this point, so no content is written under wider ones where the
    // file system has modes.
    try {
        produce([&out](std::string_view bytes) {
            if (out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
                throw FileWriteError(out.errorString().toStdString());
        });
    } catch (...) {
        out.cancelWriting();
        throw;
    }
    // Until this succeeds the old file is untouched; a failure here also leaves it in place.
    if (!out.commit())
        throw FileWriteError(out.errorString().toStdString());
}

void write_file_atomically(const std::filesystem::path& file, FileAccess access, std::string_view content)
{
    write_file_atomically(file, access, [content](const auto& append) { append(content); });
}

} // namespace censhuo
