#include "ui/main/DiscoverPage.h"

#include "core/LogWindow.h"

using namespace Zorvanta;

DiscoverPage::DiscoverPage(QWidget *parent)
    : BasePage(parent)
{
    setTitle(QStringLiteral("收藏"));
}

void DiscoverPage::onPageActivated()
{
    LogWindow::info(QStringLiteral("DiscoverPage"), QStringLiteral("收藏页面被激活"));
}
