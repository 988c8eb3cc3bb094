/*
 * Loads the remembered choice into the box before connecting the toggle handler, so showing it
 * does not save it again.
 */
#include "gui/accounts/skip_uploaded_option.h"

#include "base/accounts/skip_uploaded_option.h"

#include <QCheckBox>

namespace censhuo::platform_windows {

QCheckBox* make_skip_uploaded_box(QWidget* parent, const std::string& window,
                                  std::function<void(const std::string&)> report)
{
    auto* box = new QCheckBox(kSkipUploadedText, parent);
    box->setChecked(load_skip_uploaded(window));
    // With the box as context, the connection ends with it; an empty report leaves a failed save
    // silent.
    QObject::connect(box, &QCheckBox::toggled, box, [window, report = std::move(report)](bool on) {
        if (auto failure = save_skip_uploaded(window, on); failure && report)
            report("无法保存“跳过已上传记录”的设置: " + *failure);
    });
    return box;
}

} // namespace censhuo::platform_windows
