#pragma once
// The Taobao notice window: a notice that a Taobao test account is wanted.

#include <QWidget>

#include <filesystem>

class QLabel;
class QPushButton;

namespace censhuo::platform_windows {

class TaobaoWindow : public QWidget {
public:
    // Reads the account store first: a store that exists but cannot be read
    // throws (account_store::StoreFormatError) and no window is made.
    explicit TaobaoWindow(const std::filesystem::path& store_path, QWidget* parent = nullptr);

    QLabel* title_label = nullptr;
    QLabel* requirement_label = nullptr;
    QPushButton* save_button = nullptr;

protected:
    // Closing asks "确定要退出吗？"; cancel keeps the window open.
    void closeEvent(QCloseEvent* event) override;
};

// The entry behind tbopen: the store is accounts.pkl in the working folder.
void open_taobao_window();

} // namespace censhuo::platform_windows
