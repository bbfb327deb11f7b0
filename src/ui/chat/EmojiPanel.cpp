/*
 * Shows a fixed-size emoji picker whose scrolling grid is refilled for whichever category is
 * selected. The constructor sets the category and then runs setupUI, which builds the grid holder
 * and category bar once and ends with the first rebuildEmojiGrid. After that, a category click
 * stores the new category and rebuilds the grid, while an emoji click updates the stored recent
 * list and then emits emojiPicked. The recent list lives only in QSettings and is read afresh each
 * time, so panels in one application share it.
 */
#include "ui/chat/EmojiPanel.h"

#include "core/Theme.h"
#include "platform/EmojiFont.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QVBoxLayout>

using namespace Zorvanta;

namespace {

// Renaming this key would make the picks already stored under it disappear from the recent
// category.
const QString RecentKey = QStringLiteral("emoji/recent");
// Three full rows of the grid: 24 / 8 = 3.
constexpr int RecentLimit = 24;
// Eight 34-pixel buttons with seven gaps of 2 take 286 pixels, and the grid's side margins of 10
// bring that to 306. The panel is 320 wide, which leaves 14 for the vertical scroll bar. The
// horizontal bar is off, so a ninth column would be cut.
constexpr int Columns = 8;

} // namespace

EmojiPanel::EmojiPanel(QWidget *parent)
    : QWidget(parent)
{
    // Must be set before setupUI, whose last step fills the grid from it, and must match the
    // button that setupUI checks.
    m_currentCategory = Smileys;
    setFixedSize(320, 240);
    setStyleSheet(QStringLiteral("QWidget { background-color: %1; }")
                      .arg(Theme::isDarkTheme() ? QStringLiteral("#242424") : QStringLiteral("#FFFFFF")));
    setupUI();
}

EmojiPanel::~EmojiPanel() = default;

// The buttons set their padding to 0: the application's sheet gives every push button 20 pixels
// on each side, which would leave a 34-pixel button no room for its text.
void EmojiPanel::setupUI()
{
    const bool dark = Theme::isDarkTheme();
    const QString background = dark ? QStringLiteral("#242424") : QStringLiteral("#FFFFFF");

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *scrollArea = new QScrollArea(this);
    // Lets the container follow the viewport's width and grow in height with its rows, so long
    // categories scroll vertically.
    scrollArea->setWidgetResizable(true);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setStyleSheet(QStringLiteral("QScrollArea { background-color: %1; border: none; }").arg(background));
    m_gridContainer = new QWidget();
    // A sheet without a selector also reaches the child widgets, so the buttons placed in the grid
    // state their own background.
    m_gridContainer->setStyleSheet(QStringLiteral("background-color: %1;").arg(background));
    m_gridLayout = new QGridLayout(m_gridContainer);
    m_gridLayout->setContentsMargins(10, 8, 10, 8);
    m_gridLayout->setSpacing(2);
    // A short list (a few recent picks) stays at the top instead of spreading over the area.
    m_gridLayout->setAlignment(Qt::AlignTop);
    scrollArea->setWidget(m_gridContainer);
    layout->addWidget(scrollArea, 1);

    auto *separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setStyleSheet(QStringLiteral("QFrame { background-color: %1; max-height: 1px; border: none; }")
                                 .arg(dark ? QStringLiteral("#333333") : QStringLiteral("#E5E5E5")));
    layout->addWidget(separator);

    auto *bar = new QHBoxLayout();
    bar->setContentsMargins(8, 4, 8, 4);
    bar->setSpacing(2);
    const QString categorySheet =
        QStringLiteral("QPushButton { background-color: transparent; border: none; border-radius: 5px;"
                       " padding: 0px; font-size: 13px; color: %1; }"
                       "QPushButton:hover { background-color: %2; }"
                       "QPushButton:checked { background-color: %3; color: #07C160; }")
            .arg(dark ? QStringLiteral("#B2B2B2") : QStringLiteral("#7B7B7B"),
                 dark ? QStringLiteral("#2C2C2C") : QStringLiteral("#F0F0F0"),
                 dark ? QStringLiteral("#2F5D3F") : QStringLiteral("#E7F7EF"));
    // Relies on the categories being numbered without gaps from Recent to Symbols: a button's
    // place in m_categoryButtons is then its category's value. Each lambda copies its own number,
    // as the loop variable is gone by the time of a click.
    for (int category = Recent; category <= Symbols; ++category) {
        auto *button = new QPushButton(categoryTitle(Category(category)), this);
        button->setFixedSize(34, 26);
        button->setCheckable(true);
        // Exclusive among the checkable buttons of one parent. The emoji buttons belong to
        // m_gridContainer and are not checkable, so they take no part.
        button->setAutoExclusive(true);
        button->setStyleSheet(categorySheet);
        connect(button, &QPushButton::clicked, this, [this, category] { onCategoryClicked(category); });
        m_categoryButtons.append(button);
        bar->addWidget(button);
    }
    bar->addStretch();
    layout->addLayout(bar);

    // setChecked does not emit clicked, so onCategoryClicked does not run here and the grid has to
    // be filled by the explicit call that follows.
    m_categoryButtons.at(Smileys)->setChecked(true);
    rebuildEmojiGrid();
}

// Empties the grid and fills it again for m_currentCategory, so that member must be updated before
// the call.
void EmojiPanel::rebuildEmojiGrid()
{
    // takeAt gives null once the layout is empty, which ends the loop. It hands over the layout
    // item, which is deleted here; that does not delete the item's widget, so the widget is
    // released separately through deleteLater.
    while (QLayoutItem *item = m_gridLayout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }

    // Recent has no fixed list, and emojisFor would return nothing for it, so its entries come
    // from the settings.
    const QStringList emojis = m_currentCategory == Recent ? recentEmojis() : emojisFor(m_currentCategory);
    // Reached before any pick has been stored. The notice is a disabled button with no click
    // handler, spanning all the columns.
    if (emojis.isEmpty()) {
        auto *empty = new QPushButton(QStringLiteral("暂无最近使用的表情"), m_gridContainer);
        empty->setEnabled(false);
        empty->setStyleSheet(
            QStringLiteral("border: none; background: transparent; color: #B2B2B2; font-size: 12px;"));
        m_gridLayout->addWidget(empty, 0, 0, 1, Columns);
        return;
    }

    const QString emojiSheet =
        QStringLiteral("QPushButton { background-color: transparent; border: none; border-radius: 4px;"
                       " padding: 0px; font-size: 20px; }"
                       "QPushButton:hover { background-color: %1; }")
            .arg(Theme::isDarkTheme() ? QStringLiteral("#2C2C2C") : QStringLiteral("#F0F0F0"));
    // The colour emoji families go first and the ordinary family stays last as the fallback. The
    // button sheet sets only the font size, so the families given here still apply.
    QFont emojiFont = m_gridContainer->font();
    const QStringList colourFamilies = Platform::colourEmojiFamilies();
    if (!colourFamilies.isEmpty())
        emojiFont.setFamilies(colourFamilies + QStringList{emojiFont.family()});
    for (int i = 0; i < emojis.size(); ++i) {
        auto *button = new QPushButton(emojis.at(i), m_gridContainer);
        button->setFont(emojiFont);
        button->setFixedSize(34, 34);
        button->setCursor(Qt::PointingHandCursor);
        // onEmojiClicked reads the pick back from this property, so both places must use the same
        // name; otherwise it reads an empty string and ignores the click.
        button->setProperty("emoji", emojis.at(i));
        button->setStyleSheet(emojiSheet);
        connect(button, &QPushButton::clicked, this, &EmojiPanel::onEmojiClicked);
        // Fills row by row: entry 10 goes to row 1, column 2.
        m_gridLayout->addWidget(button, i / Columns, i % Columns);
    }
}

void EmojiPanel::onCategoryClicked(int index)
{
    // The number is checked before the cast, so m_currentCategory holds only listed categories.
    if (index < Recent || index > Symbols)
        return;
    m_currentCategory = Category(index);
    rebuildEmojiGrid();
}

// One slot serves the whole grid and finds the pick through sender(), so it works only when called
// by a button's signal; a direct call has no sender and returns. The grid is not rebuilt here, so
// an open recent category keeps its order until its tab is clicked again.
void EmojiPanel::onEmojiClicked()
{
    auto *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    const QString emoji = button->property("emoji").toString();
    if (emoji.isEmpty())
        return;
    // Recorded first, so a listener that reads the recent list already finds the pick in it.
    recordRecent(emoji);
    emit emojiPicked(emoji);
}

QStringList EmojiPanel::recentEmojis() const
{
    // A key that was never written reads as an empty list.
    return QSettings().value(RecentKey).toStringList();
}

// Moves the pick to the front and keeps the list free of repeats: with A, B, C stored, picking C
// gives C, A, B.
void EmojiPanel::recordRecent(const QString &emoji)
{
    QStringList recent = recentEmojis();
    // Compares whole strings, including any U+FE0F. An emoji offered by two categories, such as 🥳,
    // therefore takes one place, while a changed spelling in emojisFor would count as a different
    // entry.
    recent.removeAll(emoji);
    recent.prepend(emoji);
    // A new pick on a full list makes 25 entries and drops the oldest. The loop also trims a
    // longer stored list, as after a lowered limit.
    while (recent.size() > RecentLimit)
        recent.removeLast();
    QSettings settings;
    settings.setValue(RecentKey, recent);
}

QString EmojiPanel::categoryTitle(Category category)
{
    // There is no default case, so compilers that check enum switches can point out a category
    // added without a title. A value outside the list falls through to the empty string.
    switch (category) {
    case Recent:
        return QStringLiteral("最近");
    case Smileys:
        return QStringLiteral("笑脸");
    case Gestures:
        return QStringLiteral("手势");
    case Animals:
        return QStringLiteral("动物");
    case Food:
        return QStringLiteral("食物");
    case Activities:
        return QStringLiteral("活动");
    case Objects:
        return QStringLiteral("物品");
    case Symbols:
        return QStringLiteral("符号");
    }
    return QString();
}

// The entries that carry the variation selector U+FE0F are written with it spelled out.
QStringList EmojiPanel::emojisFor(Category category)
{
    // The entries are narrow literals that QString decodes as UTF-8, so this file has to be saved
    // and compiled as UTF-8. The source rows of ten are not the grid's rows: the 60 smileys fill
    // seven rows of eight and leave four in the last.
    switch (category) {
    case Smileys:
        return {
            "😀", "😃", "😄", "😁", "😆", "😅", "🤣", "😂", "🙂", "🙃",
            "😉", "😊", "😇", "🥰", "😍", "🤩", "😘", "😗", "😚", "😙",
            "🥲", "😋", "😛", "😜", "🤪", "😝", "🤑", "🤗", "🤭", "🤫",
            "🤔", "🤐", "🤨", "😐", "😑", "😶", "😏", "😒", "🙄", "😬",
            "😮", "😯", "😴", "😪", "😵", "🤯", "🤠", "🥳", "😎", "🤓",
            "🧐", "😕", "😟", "🙁", "😮", "😲", "😳", "🥺", "😢", "😭",
            "😤", "😠", "😡", "🤬", "😱", "😨", "😰", "😥", "😓", "🤗",
        };
    case Gestures:
        return {
            "👍", "👎", "👌", "🤌", "✌\uFE0F", "🤞", "🫰", "🤟", "🤘", "🤙",
            "👈", "👉", "👆", "👇", "☝\uFE0F", "✋", "🤚", "🖐\uFE0F", "🖖", "👋",
            "🤝", "🙏", "✍\uFE0F", "💪", "🦾", "👏", "🙌", "🫶", "👐", "🤲",
            "🤜", "🤛", "✊", "👊", "🫲",
        };
    case Animals:
        return {
            "🐶", "🐱", "🐭", "🐹", "🐰", "🦊", "🐻", "🐼", "🐨", "🐯",
            "🦁", "🐮", "🐷", "🐸", "🐵", "🙈", "🙉", "🙊", "🐔", "🐧",
            "🐦", "🐤", "🦆", "🦅", "🦉", "🦇", "🐺", "🐗", "🐴", "🦄",
            "🐝", "🐛", "🦋", "🐌", "🐞", "🐜", "🐢", "🐍", "🦎", "🐙",
            "🦑", "🦐", "🦞", "🦀", "🐬", "🐟", "🐠", "🐳", "🐋", "🦈",
        };
    case Food:
        return {
            "🍏", "🍎", "🍐", "🍊", "🍋", "🍌", "🍉", "🍇", "🍓", "🫐",
            "🍈", "🍒", "🍑", "🥭", "🍍", "🥥", "🥝", "🍅", "🍆", "🥑",
            "🥦", "🥬", "🥒", "🌶\uFE0F", "🌽", "🥕", "🧄", "🧅", "🥔", "🍠",
            "🥐", "🥯", "🍞", "🥖", "🧇", "🥞", "🧈", "🍳", "🥚", "🧀",
            "🍖", "🍗", "🥩", "🍤", "🍚", "🍜", "🍲", "🍣", "🍱", "🍰",
        };
    case Activities:
        return {
            "⚽\uFE0F", "🏀", "🏈", "⚾\uFE0F", "🥎", "🎾", "🏐", "🏉", "🥏", "🎱",
            "🏓", "🏸", "🏒", "🥍", "🏏", "🥊", "🥋", "⛳\uFE0F", "🎣", "🤿",
            "🎽", "🎿", "🛷", "🥌", "🎯", "🪀", "🪁", "🎮", "🕹\uFE0F", "🎲",
            "🎤", "🥳", "🎂", "🎉", "🎊", "🎈", "🎁", "🏆", "🥇", "🥈",
        };
    case Objects:
        return {
            "⌚\uFE0F", "📱", "💻", "⌨\uFE0F", "🖥", "🖨", "🖱", "💽", "💾", "💿",
            "📷", "📹", "🎥", "📞", "☎\uFE0F", "📺", "📻", "🎙", "⏰", "⌛\uFE0F",
            "🔋", "🔌", "💡", "🔦", "🕯", "🧯", "🛒", "💰", "💳", "💎",
            "⚖\uFE0F", "🔧", "🔨", "⚙\uFE0F", "🧰", "🧲", "🔒", "🔑", "🗝", "🚪",
        };
    case Symbols:
        return {
            "❤\uFE0F", "🧡", "💛", "💚", "💙", "💜", "🖤", "🤍", "🤎", "💔",
            "❣\uFE0F", "💕", "💞", "💓", "💗", "💖", "💘", "💝", "💯", "💢",
            "💥", "💫", "💦", "💨", "🕳", "💬", "🗨", "🗯", "💭", "💤",
            "✅", "☑\uFE0F", "✔\uFE0F", "❌", "❎", "➕", "➖", "➗", "♾",
        };
    // Recent shares the empty result with values outside the list; rebuildEmojiGrid takes its
    // entries from recentEmojis instead.
    case Recent:
        break;
    }
    return QStringList();
}
