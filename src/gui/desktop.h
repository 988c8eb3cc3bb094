#pragma once
// What the windows ask of the desktop: a file chosen in a file dialog, an address
// opened in the user's web browser. Tests answer both here, so that no dialog waits
// for a click and no browser ever starts.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWidget;

namespace censhuo::desktop {

// What a file dialog is asked.
struct FileRequest {
    enum class Mode { Open, Save };
    Mode mode = Mode::Open; // Open: an existing file; Save: any file name
    QString title;
    QString start_folder;   // Open: the folder the dialog starts in
    QString suggested_path; // Save: the folder and file name offered
    QStringList name_filters;
    QString default_suffix;
};

// The chosen file, or an empty text when the dialog was cancelled. GUI thread. The
// dialog runs its own event loop: parent may be gone when this returns.
QString choose_file(QWidget* parent, const FileRequest& request);

// Opens the address in the user's web browser; false when it could not be opened.
// GUI thread (the desktop session belongs to it).
bool open_url(const QUrl& url);

// Test only: the dialog's and the opener's answers come from here; an empty function
// restores the real one.
using FileDialog = std::function<QString(QWidget* parent, const FileRequest&)>;
using UrlOpener = std::function<bool(const QUrl&)>;
void set_file_dialog(FileDialog dialog);
void set_url_opener(UrlOpener opener);

} // namespace censhuo::desktop
