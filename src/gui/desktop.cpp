#include "gui/desktop.h"

#include <QDesktopServices>
#include <QFileDialog>

#include <mutex>

namespace censhuo::desktop {
namespace {

std::mutex seam_mutex;
FileDialog file_dialog; // guarded by seam_mutex; empty: QFileDialog
UrlOpener url_opener;   // guarded by seam_mutex; empty: QDesktopServices

QString run_real_dialog(QWidget* parent, const FileRequest& r)
{
    const bool save = r.mode == FileRequest::Mode::Save;
    QFileDialog dialog(parent, r.title, save ? QString() : r.start_folder);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilters(r.name_filters);
    dialog.setDefaultSuffix(r.default_suffix);
    if (save)
        dialog.selectFile(r.suggested_path);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

FileDialog current_dialog()
{
    std::lock_guard lock(seam_mutex);
    return file_dialog ? file_dialog : FileDialog(&run_real_dialog);
}

UrlOpener current_opener()
{
    std::lock_guard lock(seam_mutex);
    if (url_opener)
        return url_opener;
    return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

} // namespace

// The installed function is copied out and called without the lock: a dialog runs
// an event loop, in which a test may install the next answer.
QString choose_file(QWidget* parent, const FileRequest& request) { return current_dialog()(parent, request); }

bool open_url(const QUrl& url) { return current_opener()(url); }

void set_file_dialog(FileDialog dialog)
{
    std::lock_guard lock(seam_mutex);
    file_dialog = std::move(dialog);
}

void set_url_opener(UrlOpener opener)
{
    std::lock_guard lock(seam_mutex);
    url_opener = std::move(opener);
}

} // namespace censhuo::desktop
