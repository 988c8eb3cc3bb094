#pragma once
// The account windows' check box "跳过已上传记录". Where its state is kept is
// base/accounts/skip_uploaded_option.h.

#include <QString>

#include <functional>
#include <string>

class QCheckBox;
class QWidget;

namespace censhuo::platform_windows {

inline const QString kSkipUploadedText = QStringLiteral("跳过已上传记录");

// The check box, showing the remembered choice of window ("pdd_caiji01",
// "dy_caiji01"); every toggle is remembered, and a failed save is told through report.
QCheckBox* make_skip_uploaded_box(QWidget* parent, const std::string& window,
                                  std::function<void(const std::string&)> report);

} // namespace censhuo::platform_windows
