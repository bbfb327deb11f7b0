/*
 * Shows saved notes in two panes, a searchable list of cards on the left and the chosen note in
 * full on the right. The constructor builds the widgets, fills the list with sample notes and then
 * applies the colours, an order that matters because the styling uses the widgets without testing
 * them. Notes live in one list shared by the process; a row carries only its note's id, and
 * searching and clicking look the note up by it. A theme change runs the styling again, and a
 * resize of the list's viewport recomputes the card heights.
 */
#include "ui/main/DiscoverPage.h"

#include "core/Helpers.h"
#include "core/LogWindow.h"
#include "core/Theme.h"
#include "core/TintedSvgIcon.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QListWidget>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Zorvanta;

namespace {

const QString Category = QStringLiteral("DiscoverPage");

constexpr int PreviewLength = 60;
// Used both as the item padding in the list's style sheet and in the height sum of
// fitCardsToWidth. The two must agree, or the cards are cut off or left with a gap.
constexpr int CardPadding = 12;

// Every notes page of the process adds its samples here; look-ups take the first note of an id.
QList<Note> &allNotes()
{
    // Created on the first call and shared by reference, so an append through one page is seen by
    // the look-ups of all.
    static QList<Note> notes;
    return notes;
}

// Returns null for an unknown id. The pointer leads into the shared list, where an append may move
// the elements, so use it at once and do not store it.
const Note *findNote(const QString &id)
{
    for (const Note &note : allNotes()) {
        if (note.id == id)
            return &note;
    }
    return nullptr;
}

// Picture addresses of the samples: a reserved domain, never fetched.
const QString SamplePictureBase = QStringLiteral("https://pictures.example/placeholder/");

QList<Note> sampleNotes()
{
    // Taken once, so the samples lie whole days apart: opened on the 10th, they are dated the 9th,
    // 8th, 7th and 5th.
    const QDateTime now = QDateTime::currentDateTime();

    Note work;
    work.id = QStringLiteral("1");
    work.title = QStringLiteral("工作笔记");
    work.content = QStringLiteral("今天完成了Qt客户端的UI重构，包括对话页面、通讯录和收藏笔记页面的实现。\n"
                                  "整体设计走简洁清爽的路线，留白充足，浅色与深色两套配色保持一致。\n\n"
                                  "主要改进：\n"
                                  "1. 对话页面输入框优化\n"
                                  "2. 通讯录左右两列布局\n"
                                  "3. 笔记收藏页面左右两列布局");
    work.time = now.addDays(-1);
    work.likes = 12;
    work.comments = 3;

    Note meeting;
    meeting.id = QStringLiteral("2");
    meeting.title = QStringLiteral("产品设计会议");
    meeting.content = QStringLiteral("与产品团队讨论了新功能的设计方案，包括：\n\n"
                                     "1. 消息搜索功能\n   - 支持全文搜索\n   - 按时间筛选\n   - 按类型筛选\n\n"
                                     "2. 群聊管理\n   - 群成员管理\n   - 群公告设置\n   - 群文件共享\n\n"
                                     "3. 文件传输优化\n   - 大文件断点续传\n   - 文件预览功能");
    // A single picture goes in imageUrl, several go in images; the samples cover no picture, one
    // and three.
    meeting.imageUrl = SamplePictureBase + QStringLiteral("600x400.png");
    meeting.time = now.addDays(-2);
    meeting.likes = 25;
    meeting.comments = 8;

    Note weekend;
    weekend.id = QStringLiteral("3");
    weekend.title = QStringLiteral("周末活动记录");
    weekend.content = QStringLiteral("和朋友们一起去爬山，风景很美！拍了很多照片。早晨6点出发，徒步5个小时到达山顶。\n\n"
                                     "沿途风景：\n- 山脚下的溪流\n- 半山腰的云海\n- 山顶的日出");
    const QString smallPicture = SamplePictureBase + QStringLiteral("300x200.png");
    // The same address three times still counts as three pictures, because only the length of the
    // list is looked at.
    weekend.images = QStringList{smallPicture, smallPicture, smallPicture};
    weekend.time = now.addDays(-3);
    weekend.likes = 48;
    weekend.comments = 15;

    Note article;
    article.id = QStringLiteral("4");
    article.title = QStringLiteral("技术文章收藏");
    article.content = QStringLiteral("Qt6官方文档：https://doc.qt.io/qt-6/\n\n"
                                     "非常有用的学习资源！包含以下内容：\n\n"
                                     "1. Qt Core 核心功能\n"
                                     "2. Qt Widgets GUI组件\n"
                                     "3. Qt Quick 现代UI框架\n"
                                     "4. Qt Network 网络编程\n"
                                     "5. Qt SQL 数据库操作");
    article.time = now.addDays(-5);
    article.likes = 89;
    article.comments = 22;

    return {work, meeting, weekend, article};
}

// Number of pictures a note shows; 0 for none.
int pictureCount(const Note &note)
{
    // The list takes precedence: a note with three entries in images and an imageUrl as well
    // counts 3, not 4.
    if (!note.images.isEmpty())
        return int(note.images.size());
    return note.imageUrl.isEmpty() ? 0 : 1;
}

QString searchEditSheet(bool dark)
{
    const char *background = dark ? "#262626" : "#F0F0F0";
    // The three values are filled in by one arg call, so a percent sign inside a theme value is
    // not taken for another placeholder. The focus rule repeats the same background, so the field
    // does not change colour when it is entered.
    return QStringLiteral("QLineEdit { background-color: %1; border: none; border-radius: 8px;"
                          " padding: 0 14px 0 34px; font-size: 13px; color: %2; %3 }"
                          "QLineEdit:focus { background-color: %1; }")
        .arg(QLatin1String(background), Theme::primaryTextColor(), Theme::selectionStyle(dark));
}

// The hover rule comes after the selected rule and has equal weight, so a selected row under the
// pointer takes the hover colour. The fifth value is CardPadding, which makes the padding 12px.
QString notesListSheet()
{
    return QStringLiteral("QListWidget { background-color: %1; border: none; outline: none; }"
                          "QListWidget::item { background-color: %1; border: none;"
                          " border-bottom: 1px solid %2; padding: %5px; min-height: 80px; }"
                          "QListWidget::item:selected { background-color: %3; }"
                          "QListWidget::item:hover { background-color: %4; }")
        .arg(Theme::panelBackground(), Theme::separatorColor(), Theme::itemSelectedBackground(),
             Theme::itemHoverBackground(), QString::number(CardPadding));
}

// Sets no colour: applyNoteStyles finds the lines by their object name and colours them for the
// current theme.
QFrame *makeLine(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setObjectName(QStringLiteral("noteLine"));
    line->setFixedHeight(1);
    return line;
}

// The object name lets styleCard find these labels again, however many a card has.
QLabel *makeInfoLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("noteInfo"));
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A card's texts in the colours of the current theme.
void styleCard(QWidget *card)
{
    // The labels are found by the object names given in addNoteItem and makeInfoLabel. A name
    // changed in one place only would leave that text without its style, and nothing would report
    // it.
    if (auto *title = card->findChild<QLabel *>(QStringLiteral("noteTitle")))
        title->setStyleSheet(QStringLiteral("QLabel {   color: %1;   font-size: 15px;   font-weight: 500;}")
                                 .arg(Theme::primaryTextColor()));
    if (auto *preview = card->findChild<QLabel *>(QStringLiteral("notePreview")))
        preview->setStyleSheet(
            QStringLiteral("QLabel {   color: %1;   font-size: 13px;}").arg(Theme::secondaryTextColor()));
    const QString infoSheet = QStringLiteral("QLabel { color: %1; font-size: 12px; }").arg(Theme::tertiaryTextColor());
    for (QLabel *info : card->findChildren<QLabel *>(QStringLiteral("noteInfo")))
        info->setStyleSheet(infoSheet);
}

// The note's text as rich text only for its line height; the text itself stays literal.
QString bodyHtml(const QString &content)
{
    // Here pre-wrap keeps the line breaks and indentation of the note, which HTML would otherwise
    // fold into single spaces. Escaping turns a typed "<b>" into visible characters instead of
    // markup.
    return QStringLiteral("<div style=\"line-height: 160%; white-space: pre-wrap;\">%1</div>")
        .arg(content.toHtmlEscaped());
}

} // namespace

// Styling comes after setupUI because it uses the widgets made there, the sample cards included.
DiscoverPage::DiscoverPage(QWidget *parent)
    : BasePage(parent)
{
    setTitle(QStringLiteral("收藏"));
    setupUI();
    applyNoteStyles();
    LogWindow::info(Category, QStringLiteral("收藏页面已初始化"));
}

// Loads nothing: the list is filled once by the constructor, so the search text and the open note
// survive a switch to another page and back.
void DiscoverPage::onPageActivated()
{
    LogWindow::info(Category, QStringLiteral("收藏页面被激活"));
}

// Both panes are built first and then handed to the splitter, whose indexes follow the order of
// the addWidget calls: 0 is the list, 1 the detail. The stretch factors below rely on that.
void DiscoverPage::setupUI()
{
    LogWindow::debug(Category, QStringLiteral("开始设置UI"));
    auto *layout = new QVBoxLayout(m_contentWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_splitter = new QSplitter(Qt::Horizontal, m_contentWidget);
    layout->addWidget(m_splitter);
    setupNoteList();
    setupNoteDetail();
    m_splitter->addWidget(m_listPane);
    m_splitter->addWidget(m_detailPane);
    // Extra width goes to the detail pane, while the list keeps its size when the window grows.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    // Starting widths, which the splitter scales in proportion when the real width is not 800.
    m_splitter->setSizes({280, 520});
    LogWindow::info(Category, QStringLiteral("收藏UI设置完成"));
}

// The samples are added last because addNoteItem puts its rows straight into m_notesList.
void DiscoverPage::setupNoteList()
{
    LogWindow::debug(Category, QStringLiteral("设置笔记列表"));
    m_listPane = new QWidget(this);
    auto *paneLayout = new QVBoxLayout(m_listPane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->setSpacing(0);

    auto *searchBar = new QWidget(m_listPane);
    auto *searchLayout = new QHBoxLayout(searchBar);
    searchLayout->setContentsMargins(10, 12, 10, 8);
    m_searchEdit = new QLineEdit(searchBar);
    m_searchEdit->setPlaceholderText(QStringLiteral("搜索收藏"));
    m_searchEdit->setClearButtonEnabled(true);
    m_searchEdit->setFixedHeight(32);
    m_searchEdit->addAction(createTintedSvgIcon(QStringLiteral("search.svg"), QColor("#B2B2B2"), 16),
                            QLineEdit::LeadingPosition);
    connect(m_searchEdit, &QLineEdit::textChanged, this, &DiscoverPage::onSearchTextChanged);
    searchLayout->addWidget(m_searchEdit);
    paneLayout->addWidget(searchBar);

    m_notesList = new QListWidget(m_listPane);
    m_notesList->setObjectName(QStringLiteral("notesList"));
    m_notesList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_notesList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_notesList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The viewport is watched rather than the list itself, since its width is what the cards get
    // and it also changes when the vertical scroll bar comes or goes.
    m_notesList->viewport()->installEventFilter(this);
    connect(m_notesList, &QListWidget::itemClicked, this, &DiscoverPage::onNoteItemClicked);
    paneLayout->addWidget(m_notesList, 1);

    addSampleNotes();
    LogWindow::info(Category, QStringLiteral("笔记列表设置完成"));
}

void DiscoverPage::addSampleNotes()
{
    LogWindow::debug(Category, QStringLiteral("添加示例笔记"));
    const QList<Note> samples = sampleNotes();
    for (const Note &note : samples) {
        // Stored before the card is made, so a row's id can be resolved from the moment the row
        // exists.
        allNotes().append(note);
        addNoteItem(note);
    }
    LogWindow::info(Category, QStringLiteral("添加了 %1 条示例笔记").arg(samples.size()));
}

// Makes a widget for the card and an item that carries the id, then joins them. The card has no
// parent until setItemWidget hands it to the list, which owns it from then on.
void DiscoverPage::addNoteItem(const Note &note)
{
    auto *row = new QWidget;
    // Transparent, so that the selected and hover colours painted by the item show through the
    // card.
    row->setStyleSheet(QStringLiteral("QWidget { background-color: transparent; }"));
    auto *rowLayout = new QVBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);

    auto *title = new QLabel(note.title, row);
    title->setObjectName(QStringLiteral("noteTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    rowLayout->addWidget(title);

    // The detail pane shows the full text; the card takes a shortened one, as plain text so that
    // markup in a note stays literal.
    auto *preview = new QLabel(Helpers::elideCharacterSafe(note.content, PreviewLength, QStringLiteral("...")), row);
    preview->setObjectName(QStringLiteral("notePreview"));
    preview->setTextFormat(Qt::PlainText);
    preview->setWordWrap(true);
    rowLayout->addWidget(preview);

    auto *info = new QHBoxLayout;
    info->setSpacing(12);
    info->addWidget(makeInfoLabel(note.time.toString(QStringLiteral("MM-dd")), row));
    // A note without pictures gets no label at all rather than a zero.
    if (const int pictures = pictureCount(note); pictures > 0)
        info->addWidget(makeInfoLabel(QStringLiteral("🖼️ %1").arg(pictures), row));
    info->addStretch();
    info->addWidget(makeInfoLabel(QStringLiteral("❤️ %1").arg(note.likes), row));
    rowLayout->addLayout(info);
    // Must come before the size hint below, because the font sizes set here decide how tall the
    // texts are.
    styleCard(row);

    auto *item = new QListWidgetItem(m_notesList);
    item->setData(Qt::UserRole, note.id);
    // Only a first estimate, made without knowing the list's width; fitCardsToWidth replaces it
    // when the viewport is resized.
    item->setSizeHint(row->sizeHint());
    m_notesList->setItemWidget(item, row);
}

// Only looks at the resize and passes the event on through the base class, so the viewport still
// handles it itself.
bool DiscoverPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_notesList->viewport() && event->type() == QEvent::Resize)
        fitCardsToWidth();
    return BasePage::eventFilter(watched, event);
}

// Wrapped card texts need the height that goes with the list's width, not their own guess.
void DiscoverPage::fitCardsToWidth()
{
    // The item's padding surrounds the card on every side.
    const int width = m_notesList->viewport()->width();
    // For a viewport 280 wide the texts get 280 - 2 * 12 = 256. If they need a height of 70 at
    // that width, the row becomes 70 + 24 = 94 high. The lower bound of 1 keeps the width positive
    // when the pane is squeezed below the padding.
    const int inner = qMax(1, width - 2 * CardPadding);
    for (int row = 0; row < m_notesList->count(); ++row) {
        QListWidgetItem *item = m_notesList->item(row);
        if (QWidget *card = m_notesList->itemWidget(item))
            item->setSizeHint(QSize(width, card->heightForWidth(inner) + 2 * CardPadding));
    }
}

// Builds the labels once and leaves them empty; displayNoteDetail only changes their texts, so
// choosing another note creates no widgets.
void DiscoverPage::setupNoteDetail()
{
    LogWindow::debug(Category, QStringLiteral("设置笔记详情"));
    m_detailPane = new QWidget(this);
    auto *paneLayout = new QVBoxLayout(m_detailPane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->setSpacing(0);

    m_placeholderLabel = new QLabel(QStringLiteral("选择笔记查看详情"), m_detailPane);
    m_placeholderLabel->setAlignment(Qt::AlignCenter);
    paneLayout->addWidget(m_placeholderLabel, 1);

    m_detailStack = new QStackedWidget(m_detailPane);
    m_detailScroll = new QScrollArea(m_detailStack);
    m_detailScroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so long texts wrap instead of needing a horizontal
    // scroll bar.
    m_detailScroll->setWidgetResizable(true);

    auto *content = new QWidget;
    // The style sheet selects the background by this name, which keeps the rule from spreading to
    // the labels inside.
    content->setObjectName(QStringLiteral("noteDetailContent"));
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(20, 20, 20, 20);
    contentLayout->setSpacing(20);

    m_noteTitleLabel = new QLabel(content);
    m_noteTitleLabel->setTextFormat(Qt::PlainText);
    m_noteTitleLabel->setWordWrap(true);
    contentLayout->addWidget(m_noteTitleLabel);
    contentLayout->addWidget(makeLine(content));

    m_contentLabel = new QLabel(content);
    // The one rich text label of the pane. Its text must come through bodyHtml, which escapes the
    // note; the others show theirs as plain text.
    m_contentLabel->setTextFormat(Qt::RichText);
    m_contentLabel->setWordWrap(true);
    contentLayout->addWidget(m_contentLabel);

    m_imageLabel = new QLabel(content);
    m_imageLabel->setTextFormat(Qt::PlainText);
    m_imageLabel->setAlignment(Qt::AlignCenter);
    m_imageLabel->setWordWrap(true);
    // Stays out of the layout until a note with pictures is shown.
    m_imageLabel->hide();
    contentLayout->addWidget(m_imageLabel);
    contentLayout->addWidget(makeLine(content));

    auto *infoRow = new QHBoxLayout;
    infoRow->setSpacing(20);
    // These labels get no object name: applyNoteStyles reaches them through their members and
    // gives them 13px, against 12px on the cards.
    const auto infoLabel = [content] {
        auto *label = new QLabel(content);
        label->setTextFormat(Qt::PlainText);
        return label;
    };
    m_dateLabel = infoLabel();
    m_likesLabel = infoLabel();
    m_commentsLabel = infoLabel();
    infoRow->addWidget(m_dateLabel);
    infoRow->addStretch();
    infoRow->addWidget(m_likesLabel);
    infoRow->addWidget(m_commentsLabel);
    contentLayout->addLayout(infoRow);
    // Takes up the spare height, so a short note sits at the top instead of being spread over the
    // pane.
    contentLayout->addStretch();

    // The scroll area takes ownership of the content, which was made without a parent.
    m_detailScroll->setWidget(content);
    m_detailStack->addWidget(m_detailScroll);
    paneLayout->addWidget(m_detailStack, 1);
    LogWindow::info(Category, QStringLiteral("笔记详情设置完成"));
}

bool DiscoverPage::event(QEvent *event)
{
    // The event type is the result of a call, so it is compared here and not in a switch. The base
    // class gets the event afterwards in either case.
    if (event->type() == Theme::themeChangeEvent())
        applyNoteStyles();
    return BasePage::event(event);
}

// Every inline colour of the page, from the theme in force; run when built and on each switch.
void DiscoverPage::applyNoteStyles()
{
    const bool dark = Theme::isDarkTheme();
    m_searchEdit->setStyleSheet(searchEditSheet(dark));
    m_notesList->setStyleSheet(notesListSheet());
    // Only colours differ between the themes. The font sizes in styleCard are fixed, so the row
    // heights stay valid and need no new fit.
    for (int row = 0; row < m_notesList->count(); ++row) {
        if (QWidget *card = m_notesList->itemWidget(m_notesList->item(row)))
            styleCard(card);
    }

    const QString page = Theme::pageBackground();
    m_placeholderLabel->setStyleSheet(QStringLiteral("QLabel { font-size: 16px; background-color: %1; color: %2; }")
                                          .arg(page, Theme::tertiaryTextColor()));
    m_detailScroll->setStyleSheet(QStringLiteral("QScrollArea { border: none; background-color: %1; }").arg(page));
    QWidget *content = m_detailScroll->widget();
    content->setStyleSheet(QStringLiteral("QWidget#noteDetailContent { background-color: %1; }").arg(page));
    const QString lineSheet = QStringLiteral("QFrame { background-color: %1; border: none; }")
                                  .arg(QLatin1String(dark ? "#333333" : "#EDEDED"));
    // Finds both separators of the content by the name makeLine gave them, so another line made
    // with it inside the content would be coloured too.
    for (QFrame *line : content->findChildren<QFrame *>(QStringLiteral("noteLine")))
        line->setStyleSheet(lineSheet);

    const QString primary = Theme::primaryTextColor();
    m_noteTitleLabel->setStyleSheet(
        QStringLiteral("QLabel { color: %1; font-size: 24px; font-weight: 500; background: transparent; }").arg(primary));
    m_contentLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 15px; background: transparent; }").arg(primary));
    m_imageLabel->setStyleSheet(
        QStringLiteral("QLabel { background-color: %1; border-radius: 8px; padding: 20px; color: %2; }")
            .arg(QLatin1String(dark ? "#262626" : "#F0F0F0"), Theme::secondaryTextColor()));
    const QString infoSheet =
        QStringLiteral("QLabel { color: %1; font-size: 13px; background: transparent; }").arg(Theme::tertiaryTextColor());
    for (QLabel *label : {m_dateLabel, m_likesLabel, m_commentsLabel})
        label->setStyleSheet(infoSheet);
}

// Filters by hiding rows, in title and full content, not just the shortened preview. The text is
// used as typed, without trimming and regardless of case: among the samples, "qt" leaves the first
// and the fourth note.
void DiscoverPage::onSearchTextChanged(QString text)
{
    LogWindow::debug(Category, QStringLiteral("搜索文本: %1").arg(text));
    int shown = 0;
    for (int row = 0; row < m_notesList->count(); ++row) {
        QListWidgetItem *item = m_notesList->item(row);
        // An empty search shows each row without a look-up. Otherwise a row whose id is not found
        // is hidden.
        bool visible = text.isEmpty();
        if (!visible) {
            const Note *note = findNote(item->data(Qt::UserRole).toString());
            visible = note
                      && (note->title.contains(text, Qt::CaseInsensitive)
                          || note->content.contains(text, Qt::CaseInsensitive));
        }
        // The detail pane is left alone, so the note being read stays open even when the search
        // hides its row.
        item->setHidden(!visible);
        if (visible)
            ++shown;
    }
    LogWindow::info(Category, QStringLiteral("搜索完成，显示 %1 个结果").arg(shown));
}

// Swaps the placeholder for the detail stack and fills it if the id is found. The signal carries
// the id in either case, after the pane has been updated.
void DiscoverPage::onNoteItemClicked(QListWidgetItem *item)
{
    if (!item)
        return;
    const QString id = item->data(Qt::UserRole).toString();
    LogWindow::info(Category, QStringLiteral("点击笔记: %1").arg(id));
    m_placeholderLabel->hide();
    m_detailStack->show();
    if (const Note *note = findNote(id))
        displayNoteDetail(*note);
    emit noteSelected(id);
}

// Sets each text label anew and shows or hides the picture label, so nothing of the note shown
// before remains.
void DiscoverPage::displayNoteDetail(const Note &note)
{
    LogWindow::debug(Category, QStringLiteral("显示笔记详情: %1").arg(note.title));
    m_noteTitleLabel->setText(note.title);
    m_contentLabel->setText(bodyHtml(note.content));
    if (!note.images.isEmpty() || !note.imageUrl.isEmpty()) {
        // Follows the precedence of pictureCount: the list decides if it has entries, and its text
        // names the number, 3 for the third sample. A lone imageUrl gets the wording without a
        // number.
        m_imageLabel->setText(note.images.isEmpty()
                                  ? QStringLiteral("🖼️ 图片\n\n（图片加载功能待实现）")
                                  : QStringLiteral("🖼️ %1 张图片\n\n（图片加载功能待实现）").arg(note.images.size()));
        m_imageLabel->show();
    } else {
        m_imageLabel->hide();
    }
    // The full date with the time; the card has room only for month and day.
    m_dateLabel->setText(QStringLiteral("📅 ") + note.time.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    m_likesLabel->setText(QStringLiteral("❤️ %1 赞").arg(note.likes));
    m_commentsLabel->setText(QStringLiteral("💬 %1 评论").arg(note.comments));
}
