// Theme re-styling, the saved input height and the screenshot editor's results.
#include "ui/chat/ChatPage.h"

#include "core/LogWindow.h"
#include "core/Theme.h"
#include "ui/chat/ChatPageStyles.h"
#include "ui/chat/ScreenshotFiles.h"
#include "ui/common/ElidedLabel.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QLineEdit>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QTextEdit>

using namespace Zorvanta;

namespace {

const QString Category = QStringLiteral("ChatPage");

// Time separators are the centred labels of the chat view whose sheet still carries their
// font size; a label restyled by someone else is left alone.
bool isTimeSeparator(const QLabel *label)
{
    return label->alignment() == Qt::AlignCenter
        && label->styleSheet().contains(QLatin1String("font-size: 12px"));
}

} // namespace

bool ChatPage::event(QEvent *event)
{
    if (event->type() == Theme::themeChangeEvent())
        applyThemeStyles();
    return BasePage::event(event);
}

void ChatPage::applyThemeStyles()
{
    if (!m_mainSplitter)
        return;
    const bool dark = Theme::isDarkTheme();
    m_mainSplitter->setStyleSheet(ChatPageStyles::splitterHandle(dark));
    m_threadPanel->setStyleSheet(ChatPageStyles::threadPanel(dark));
    m_threadList->setStyleSheet(ChatPageStyles::restyledThreadList(dark));
    m_searchEdit->setStyleSheet(ChatPageStyles::searchEdit(dark));
    if (m_chatHeader)
        m_chatHeader->setStyleSheet(ChatPageStyles::chatHeader(dark));
    m_chatTitleLabel->setStyleSheet(ChatPageStyles::headerTitle(dark));
    m_chatScrollArea->setStyleSheet(ChatPageStyles::chatScrollArea(dark));
    m_messagesContainer->setStyleSheet(ChatPageStyles::messagesContainer(dark));
    if (m_emptyStateLabel)
        m_emptyStateLabel->setStyleSheet(ChatPageStyles::emptyState(dark));
    m_inputSplitter->setStyleSheet(ChatPageStyles::inputSplitter(dark));
    if (m_sendButton)
        m_sendButton->setStyleSheet(ChatPageStyles::sendButton(dark));
    styleIconButtons();
    if (m_quoteBar) {
        m_quoteBar->setStyleSheet(ChatPageStyles::quoteBar(dark));
        m_quoteLabel->setStyleSheet(ChatPageStyles::quoteText(dark));
        m_quoteCloseButton->setStyleSheet(ChatPageStyles::quoteCloseButton(dark));
    }
    applyInputTextColor();
    const QString separatorSheet = timeSeparatorStyleSheet(dark);
    for (QLabel *label : m_messagesContainer->findChildren<QLabel *>()) {
        if (isTimeSeparator(label))
            label->setStyleSheet(separatorSheet);
    }
    // The rows restyle themselves on the same event, those in view at once: made again, every
    // row of the list cost as much as listing the threads anew.
}

void ChatPage::saveInputHeight()
{
    if (!m_inputSplitter || m_inputSplitter->count() < 2)
        return;
    // The input's own height: a shown quote bar's room is not the user's choice.
    const int height = m_inputSplitter->sizes().value(1) - m_quoteBarRoom;
    if (height < InputMinHeight)
        return;
    QSettings settings;
    settings.beginGroup(QStringLiteral("chat"));
    settings.setValue(QStringLiteral("inputHeight"), height);
    settings.endGroup();
}

void ChatPage::onEditorSaveClicked(const QPixmap &pixmap)
{
    if (saveEditedScreenshot(pixmap, QStringLiteral("保存的截图失败或为空"), QStringLiteral("保存编辑后的截图，尺寸: %1 x %2")))
        LogWindow::info(Category, QStringLiteral("提示：可以使用文件管理器打开临时目录查看截图"));
}

void ChatPage::onEditorSendClicked(const QPixmap &pixmap)
{
    if (!saveEditedScreenshot(pixmap, QStringLiteral("发送的截图失败或为空"), QStringLiteral("发送编辑后的截图，尺寸: %1 x %2")))
        return;
    // Only the placeholder: the picture itself is neither uploaded nor attached.
    m_inputEdit->setInputText(ScreenshotFiles::placeholder(pixmap.size()));
    LogWindow::info(Category, QStringLiteral("图片消息发送功能待实现（需要上传图片并发送）"));
}

bool ChatPage::saveEditedScreenshot(const QPixmap &pixmap, const QString &emptyWarning, const QString &sizeLine)
{
    if (pixmap.isNull()) {
        LogWindow::warning(Category, emptyWarning);
        return false;
    }
    LogWindow::info(Category, sizeLine.arg(pixmap.width()).arg(pixmap.height()));
    const QString path = ScreenshotFiles::save(pixmap);
    if (path.isEmpty()) {
        LogWindow::error(Category, QStringLiteral("保存截图失败"));
        return false;
    }
    LogWindow::info(Category, QStringLiteral("截图已保存到: %1").arg(path));
    return true;
}

void ChatPage::onEditorCancelled()
{
    LogWindow::info(Category, QStringLiteral("编辑器已取消"));
}

