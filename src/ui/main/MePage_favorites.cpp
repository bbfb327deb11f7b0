// The favourites section: pages of ten from the service, a preview of the chosen one with its
// link and thumbnail, and deletion.
#include "ui/main/MePage.h"

#include "core/LogWindow.h"
#include "core/Message.h"
#include "core/Theme.h"
#include "network/HttpClient.h"
#include "network/WorkspaceApi.h"
#include "ui/chat/BubbleRender.h"
#include "ui/chat/PeerTextLabel.h"
#include "ui/common/PeerFetcher.h"
#include "ui/common/StatusLine.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QUrl>
#include <QVBoxLayout>

using namespace Zorvanta;

namespace {

const QString Category = QStringLiteral("MePage");
constexpr int FavoritePageSize = 10;
// The label is fixed at this square, and requestThumbnail takes the shape it asks for from the
// label's size.
constexpr int ThumbnailSide = 160;

// loadFavorites stores the whole record on each row, so preview and deletion need no further
// request. The item must not be null.
QJsonObject favoriteOf(const QListWidgetItem *item)
{
    return item->data(Qt::UserRole).toJsonObject();
}

QString uidOf(const QListWidgetItem *item)
{
    return favoriteOf(item).value(QLatin1String("uid")).toString();
}

// Text that is not JSON, or whose top level is not an object, gives an empty object. Callers can
// therefore look keys up without a parse check.
QJsonObject objectFromText(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// The text a favourite previews, bounded as a bubble bounds its text. A saved text reads as its
// bubble reads it: as typed, only the exact wrapped form unwrapped. Another kind shows its
// content's "text"; the saved content itself stands in for a text that shows nothing.
QString previewText(const QString &kind, const QString &content, const QJsonObject &inner, const QString &raw)
{
    // The temporary message exists for its type: setType must run before groupOf reads saved.type
    // to pick the branch.
    Message saved{QString(), QDateTime()};
    saved.setType(kind);
    QString text;
    if (BubbleRender::groupOf(saved.type) == BubbleRender::Group::Text) {
        saved.setContent(content);
        text = BubbleRender::render(saved).text;
    } else {
        text = BubbleRender::finish(BubbleRender::plain(inner.value(QLatin1String("text")).toString())).text;
    }
    return text.isEmpty() ? BubbleRender::bounded(raw) : text;
}

} // namespace

// Builds the controls without wiring them; connectFavoriteControls needs the pointers set here and
// must run afterwards. The page has no parent yet, so the caller takes ownership, and the page
// owns everything inside it.
QWidget *MePage::favoritesWidget()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);

    m_favoriteRefresh = new QPushButton(tr("刷新 / 重试"), page);
    layout->addWidget(m_favoriteRefresh);

    // A refusal's message shows here: within two lines, the list keeps its room.
    m_favoriteStatus = new StatusLine(page);
    m_favoriteStatus->setObjectName(QStringLiteral("favoriteStatus"));
    layout->addWidget(m_favoriteStatus);

    m_favoriteList = new QListWidget(page);
    m_favoriteList->setObjectName(QStringLiteral("favoriteList"));
    layout->addWidget(m_favoriteList, 1);

    // Rich text for the link only; every favourite text in it is escaped. A text breaks and is
    // copied as a bubble's does.
    m_favoritePreview = new PeerTextLabel(page);
    m_favoritePreview->setObjectName(QStringLiteral("favoritePreview"));
    m_favoritePreview->setWordWrap(true);
    m_favoritePreview->setTextFormat(Qt::RichText);
    m_favoritePreview->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                               | Qt::LinksAccessibleByKeyboard);
    // With this off, a click arrives as linkActivated instead of being opened by the label, so
    // openFavoriteLink gets to check the address first.
    m_favoritePreview->setOpenExternalLinks(false);
    layout->addWidget(m_favoritePreview);

    m_favoriteImage = new QLabel(page);
    m_favoriteImage->setFixedSize(ThumbnailSide, ThumbnailSide);
    m_favoriteImage->setAlignment(Qt::AlignCenter);
    m_favoriteImage->setTextFormat(Qt::PlainText);
    m_favoriteImage->hide();
    layout->addWidget(m_favoriteImage);

    m_favoriteDelete = new QPushButton(tr("删除收藏"), page);
    m_favoriteDelete->setObjectName(QStringLiteral("deleteFavorite"));
    // Stays disabled until displayFavorite receives a row.
    m_favoriteDelete->setEnabled(false);
    layout->addWidget(m_favoriteDelete);

    m_favoriteLoadMore = new QPushButton(tr("加载更多"), page);
    m_favoriteLoadMore->hide();
    layout->addWidget(m_favoriteLoadMore);
    return page;
}

// To be called once per built page: the lambda connections are not deduplicated, so a second call
// would run each of them twice per click.
void MePage::connectFavoriteControls()
{
    connect(m_favoriteRefresh, &QPushButton::clicked, this, [this] { loadFavorites(true); });
    // Clearing the list or its selection reports a null current item, which is how displayFavorite
    // also empties the preview.
    connect(m_favoriteList, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem *current) { displayFavorite(current); });
    connect(m_favoritePreview, &QLabel::linkActivated, this, &MePage::openFavoriteLink);
    connect(m_favoriteDelete, &QPushButton::clicked, this, &MePage::deleteFavorite);
    connect(m_favoriteLoadMore, &QPushButton::clicked, this, [this] { loadFavorites(false); });
}

// Advancing the generation makes the callbacks of requests under way return at their first check.
// They then never clear the loading flag, so it has to be cleared here.
void MePage::resetFavorites()
{
    m_favoritesLoading = false;
    m_favoritePage = -1;
    ++m_favoriteGeneration;
    m_favoriteList->clear();
    m_favoriteStatus->clear();
    m_favoriteLoadMore->hide();
}

void MePage::loadFavorites(bool reset)
{
    // A reset always goes ahead; a further page waits for the load under way.
    if (!m_workspaceApi || !m_currentUser || (!reset && m_favoritesLoading))
        return;
    // Each load takes a new number and its callbacks compare it, so a reset overtakes an earlier
    // load and the late reply adds no rows.
    const unsigned int generation = ++m_favoriteGeneration;
    int page = 0;
    m_favoritesLoading = true;
    m_favoriteLoadMore->setEnabled(false);
    if (reset) {
        // Minus one means no page is loaded, so the next further page would be -1 + 1 = 0.
        m_favoritePage = -1;
        m_favoriteLoadMore->hide();
        m_favoriteList->clear();
    } else {
        page = m_favoritePage + 1;
    }
    m_favoriteStatus->setText(tr("正在加载…"));

    m_workspaceApi->query(
        QStringLiteral("favorite"), page, FavoritePageSize, QString(),
        [this, generation, page](const QJsonValue &data) {
            if (generation != m_favoriteGeneration)
                return;
            m_favoritesLoading = false;
            // Entries may move between pages from one request to the next. If the tenth entry of
            // page 0 has slid to page 1 by the time that page is fetched, its uid is already here
            // and it is not listed twice.
            QSet<QString> listed;
            for (int row = 0; row < m_favoriteList->count(); ++row)
                listed.insert(uidOf(m_favoriteList->item(row)));
            const QJsonObject pageObject = data.toObject();
            for (const QJsonValue &element : pageObject.value(QLatin1String("content")).toArray()) {
                const QJsonObject favorite = element.toObject();
                const QString uid = favorite.value(QLatin1String("uid")).toString();
                // Deletion finds its row by uid, so an entry without one is not listed.
                if (uid.isEmpty() || listed.contains(uid))
                    continue;
                // Also catches a uid repeated within the same reply.
                listed.insert(uid);
                // Each value cut as any peer value is: the list lays its rows out at every resize.
                const QString text = QStringLiteral("[%1] %2\n%3")
                                         .arg(BubbleRender::bounded(favorite.value(QLatin1String("type")).toString()),
                                              BubbleRender::bounded(favorite.value(QLatin1String("name")).toString()),
                                              BubbleRender::bounded(favorite.value(QLatin1String("createdAt")).toString()));
                // Passing the list as parent appends the row and gives the list ownership of it.
                auto *item = new QListWidgetItem(text, m_favoriteList);
                item->setData(Qt::UserRole, favorite);
                item->setSizeHint(QSize(200, 64));
            }
            // The page number in the reply wins; the requested one serves when the reply has no
            // usable number. The next further page is counted from it.
            m_favoritePage = pageObject.value(QLatin1String("number")).toInt(page);
            // A reply without "last" counts as the last page, so the button hides rather than
            // offering pages that may not exist.
            m_favoriteLoadMore->setVisible(!pageObject.value(QLatin1String("last")).toBool(true));
            m_favoriteLoadMore->setEnabled(true);
            showFavoriteCount();
        },
        [this, generation](const QString &message) {
            if (generation != m_favoriteGeneration)
                return;
            m_favoritesLoading = false;
            // m_favoritePage has not moved, so after a failed further page the button asks for the
            // same page again.
            m_favoriteLoadMore->setEnabled(true);
            favoriteError(message);
        });
}

// Counts the rows loaded so far, not a total from the service, and replaces the loading or error
// text.
void MePage::showFavoriteCount()
{
    const int count = m_favoriteList->count();
    m_favoriteStatus->setText(count == 0 ? tr("暂无收藏") : tr("%1 项收藏").arg(count));
}

void MePage::favoriteError(const QString &message)
{
    LogWindow::error(Category, message);
    m_favoriteStatus->setText(tr("操作失败：%1").arg(message));
}

// Everything from the former choice is cleared first, so each way out below leaves only what
// belongs to this item. A null item ends with an empty preview and deletion disabled.
void MePage::displayFavorite(QListWidgetItem *item)
{
    m_favoriteImage->hide();
    PeerFetcher::shared()->forget(m_favoriteImage);
    m_favoritePreview->clear();
    // An empty link also tells event() that no link markup is on show; left over, it would replace
    // a text preview at the next theme change.
    m_favoriteLink.clear();
    m_favoriteCaption.clear();
    m_favoriteDelete->setEnabled(item != nullptr);
    if (!item)
        return;

    const QJsonObject favorite = favoriteOf(item);
    const QString raw = favorite.value(QLatin1String("content")).toString();
    // The saved content may itself be JSON. Plain text gives an empty object here and goes on
    // unchanged as the content.
    QJsonObject inner = objectFromText(raw);
    QString kind = favorite.value(QLatin1String("messageType")).toString();
    QString content = raw;
    // A saved message: its kind and its own content, an object or the text of one.
    if (inner.contains(QLatin1String("content"))) {
        // The record's own messageType takes precedence. For example, with no messageType and the
        // content {"type":"IMAGE","content":{"imageUrl":"x"}}, kind becomes IMAGE and inner
        // becomes {"imageUrl":"x"}.
        if (kind.isEmpty())
            kind = inner.value(QLatin1String("type")).toString();
        const QJsonValue value = inner.value(QLatin1String("content"));
        // previewText takes the content as text, so an object is written back to compact JSON. A
        // value that is neither object nor string gives an empty text.
        content = value.isObject() ? QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact))
                                   : value.toString();
        inner = value.isObject() ? value.toObject() : objectFromText(value.toString());
    }

    const bool image = kind == QLatin1String("IMAGE");
    if (image || kind == QLatin1String("FILE")) {
        // The "url" key serves when the specific key is absent or not a string.
        const QString link = inner.value(QLatin1String(image ? "imageUrl" : "fileUrl"))
                                 .toString(inner.value(QLatin1String("url")).toString());
        const QUrl address = PeerFetcher::address(link, image ? PeerContent::Picture : PeerContent::File);
        // A picture or file without a valid address falls through to the text preview below.
        if (address.isValid()) {
            QString caption = tr("查看图片");
            if (!image) {
                // An empty name would leave nothing to click.
                caption = inner.value(QLatin1String("fileName")).toString();
                if (caption.isEmpty())
                    caption = tr("打开文件");
            }
            // Both are kept as members because showFavoriteLink builds the markup again when the
            // theme changes.
            m_favoriteLink = link;
            m_favoriteCaption = caption;
            showFavoriteLink();
            if (image && m_httpClient)
                requestThumbnail(link);
            // Leaving here keeps the text preview from overwriting the link.
            return;
        }
    }
    // Rich text for the links; a text keeps its line breaks and indentation and still wraps.
    m_favoritePreview->setText(QStringLiteral("<div style=\"white-space: pre-wrap;\">%1</div>")
                                   .arg(previewText(kind, content, inner, raw).toHtmlEscaped()));
}

// One arg call fills all places in a single pass, so a link holding "%20" or "%2" is not taken for
// a placeholder. Escaping covers quotes too, which keeps the link inside its href attribute.
void MePage::showFavoriteLink()
{
    m_favoritePreview->setText(QStringLiteral("<a href=\"%1\" style=\"color:%3\">%2</a>")
                                   .arg(m_favoriteLink.toHtmlEscaped(), m_favoriteCaption.toHtmlEscaped(),
                                        Theme::linkColor()));
}

// An empty m_favoriteLink also covers events that arrive before the preview exists. Every event
// still goes on to the base class.
bool MePage::event(QEvent *event)
{
    // The link's colour is written into its markup.
    if (event->type() == Theme::themeChangeEvent() && !m_favoriteLink.isEmpty())
        showFavoriteLink();
    return BasePage::event(event);
}

void MePage::requestThumbnail(const QString &link)
{
    m_favoriteImage->show();
    m_favoriteImage->clear();
    // A plain request: the picture's host gets neither the service's token nor its headers.
    const QPointer<QLabel> label = m_favoriteImage;
    // The label's size was fixed when it was built, so it is right even if the label has never
    // been laid out.
    PeerFetcher::shared()->picture(link, PeerContent::Picture, PictureShape::fitting(label->size(), 0), label,
                                   [label](const QPixmap &picture, const QString &error) {
                                       // A null picture means failure: the text takes the
                                       // thumbnail's place and the link above it remains.
                                       if (!picture.isNull()) {
                                           label->setPixmap(picture);
                                           return;
                                       }
                                       label->setText(tr("图片加载失败"));
                                       LogWindow::warning(QStringLiteral("Favorite"),
                                                          QStringLiteral("收藏图片加载失败：%1").arg(error));
                                   });
}

// Checks the clicked address again as a file, for pictures as well. An invalid address is never
// handed to the desktop, and a refusal by the desktop ends in the same message.
void MePage::openFavoriteLink(const QString &link)
{
    const QUrl url = PeerFetcher::address(link, PeerContent::File);
    if (!url.isValid() || !QDesktopServices::openUrl(url))
        favoriteError(tr("无法打开收藏链接"));
}

void MePage::deleteFavorite()
{
    QListWidgetItem *current = m_favoriteList->currentItem();
    if (!m_workspaceApi || !current)
        return;
    // The callbacks keep the uid, not the item: a reload may destroy the row before the reply
    // comes.
    const QString uid = uidOf(current);
    // Deletion borrows the current generation without advancing it, so a load already under way
    // still delivers its page.
    const unsigned int generation = m_favoriteGeneration;
    // Blocks a second request for this row while it stays chosen; choosing another row enables the
    // button again through displayFavorite.
    m_favoriteDelete->setEnabled(false);

    m_workspaceApi->deleteFavorite(
        uid,
        [this, generation, uid](const QJsonValue &) {
            if (generation != m_favoriteGeneration)
                return;
            for (int row = 0; row < m_favoriteList->count(); ++row) {
                QListWidgetItem *item = m_favoriteList->item(row);
                if (uidOf(item) != uid)
                    continue;
                // No neighbour becomes the chosen one in its place: the next delete waits for
                // the user to choose again, so a second click acts on nothing.
                if (item == m_favoriteList->currentItem())
                    m_favoriteList->setCurrentItem(nullptr);
                // takeItem gives up the list's ownership, so the row must be deleted here. Uids
                // are unique in the list, so the search can stop, and the changed row numbers do
                // not matter.
                delete m_favoriteList->takeItem(row);
                break;
            }
            showFavoriteCount();
            // The user may have chosen another row while the request ran, so the button follows
            // the present choice.
            m_favoriteDelete->setEnabled(m_favoriteList->currentItem() != nullptr);
        },
        [this, generation](const QString &message) {
            if (generation != m_favoriteGeneration)
                return;
            m_favoriteDelete->setEnabled(m_favoriteList->currentItem() != nullptr);
            favoriteError(message);
        });
}
