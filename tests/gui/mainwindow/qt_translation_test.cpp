// Qt's own texts in Chinese: the standard buttons of a real question box read 是/否
// once Qt's translation is loaded, and stay Qt's English where it is missing.
#include "gui/translations.h"
#include "tests/support/build_paths.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <gtest/gtest.h>

namespace {

// A box without the requested button gives an empty text, so the comparison fails with a message
// instead of the test crashing on null.
QString button_text(QMessageBox& box, QMessageBox::StandardButton which)
{
    QAbstractButton* b = box.button(which);
    return b ? b->text() : QString();
}

TEST(QtTranslation, MissingTranslationKeepsQtsOwnTextsSilently)
{
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    // Neither an empty folder nor one that does not exist is an error: the result is null and no
    // translator is installed.
    EXPECT_EQ(censhuo::install_qt_translation(*qApp, {empty.path(), empty.path() + QStringLiteral("/none")}), nullptr);
    QMessageBox box(QMessageBox::Question, QStringLiteral("确认"), QStringLiteral("要继续吗？"),
                    QMessageBox::Yes | QMessageBox::No);
    // The ampersand is part of Qt's text and marks the shortcut key.
    EXPECT_EQ(button_text(box, QMessageBox::Yes), QStringLiteral("&Yes"));
    EXPECT_EQ(button_text(box, QMessageBox::No), QStringLiteral("&No"));
}

// The folder a packaged program carries comes after Qt's own; the first folder
// that has the file wins.
TEST(QtTranslation, TheFirstFolderThatHasItWins)
{
    const QStringList folders = censhuo::qt_translation_folders();
    ASSERT_EQ(folders.size(), 2);
    EXPECT_EQ(folders[1], QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")));
    QTemporaryDir empty;
    // The empty folder comes first and is passed over, so the file must be found in the second
    // one.
    QTranslator* t = censhuo::install_qt_translation(*qApp, {empty.path(), folders[0]});
    ASSERT_NE(t, nullptr) << "qtbase_zh_CN is missing in " << folders[0].toStdString()
                          << " (Debian: qt6-translations-l10n, installed by scripts/setup)";
    EXPECT_EQ(QFileInfo(t->filePath()).absolutePath(), QFileInfo(folders[0]).absoluteFilePath());
    // The caller owns the returned translator. Left installed, it would turn the English texts
    // that the first test expects into Chinese.
    QCoreApplication::removeTranslator(t);
    delete t;
}

TEST(QtTranslation, QuestionBoxReadsYesAndNoInChinese)
{
    // Installed before the box is built, because the standard buttons take their texts when they
    // are created.
    QTranslator* t = censhuo::install_qt_translation(*qApp);
    ASSERT_NE(t, nullptr) << "qtbase_zh_CN is missing (Debian: qt6-translations-l10n, installed by scripts/setup)";
    EXPECT_TRUE(t->filePath().endsWith(QStringLiteral("/qtbase_zh_CN.qm"))) << t->filePath().toStdString();
    {
        QMessageBox box(QMessageBox::Question, QStringLiteral("确认"),
                        QStringLiteral("当前有窗口正在运行，退出登录会关闭这些窗口，确定要退出吗？"),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // Only the start is compared, since Qt's translation may add a shortcut mark after the
        // word.
        EXPECT_TRUE(button_text(box, QMessageBox::Yes).startsWith(QStringLiteral("是"))) << button_text(box, QMessageBox::Yes).toStdString();
        EXPECT_TRUE(button_text(box, QMessageBox::No).startsWith(QStringLiteral("否"))) << button_text(box, QMessageBox::No).toStdString();
        EXPECT_TRUE(button_text(box, QMessageBox::Cancel).startsWith(QStringLiteral("取消")));
        box.show();
        // Lets the box be laid out and painted before the picture is taken.
        QCoreApplication::processEvents();
        const QString dir = censhuo::testing::qbuild_path(SCREENSHOT_DIR);
        ASSERT_TRUE(QDir().mkpath(dir));
        EXPECT_TRUE(box.grab().save(dir + QStringLiteral("/question_box_zh.png")));
    }
    // The rest of this test program sees Qt's own texts again.
    QCoreApplication::removeTranslator(t);
    // The box has already gone with its inner block, so no window is left to be retranslated when
    // the translator is removed.
    delete t;
}

} // namespace
