#pragma once
// The account windows' check box "跳过已上传记录" and where its state is kept: per
// user, in ~/.censhuo_software/window_options.ini, one group per window
// ("pdd_caiji01", "dy_caiji01"), key "skip_uploaded". Off until the operator
// turns it on.

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QWidget;

namespace censhuo::platform_windows {

inline const QString kSkipUploadedText = QStringLiteral("跳过已上传记录");

// ~/.censhuo_software/window_options.ini (the folder is created when missing).
std::filesystem::path window_options_path();

// The remembered choice of a window; false when none was saved or the file
// cannot be read.
bool load_skip_uploaded(const std::string& window);

// Remembers the choice; the reason when it could not be saved.
std::optional<std::string> save_skip_uploaded(const std::string& window, bool on);

// The check box, showing the remembered choice; every toggle is remembered, and a
// failed save is told through report.
QCheckBox* make_skip_uploaded_box(QWidget* parent, const std::string& window,
                                  std::function<void(const std::string&)> report);

} // namespace censhuo::platform_windows
