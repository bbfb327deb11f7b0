// One bubble of every message type, 0 to 101 and one value beyond, each in the row shape its
// type gets, from the sample table: one PNG per type and a contact sheet of all of them.
// Avatars and the picture come from the local peer; nothing is grabbed before they arrived.
#include "tests/tools/chat_gallery/ChatGallery.h"
#include "tests/tools/chat_gallery/RowLayout.h"
#include "tests/tools/gallery/GalleryPictures.h"

#include "core/Theme.h"
#include "core/User.h"
#include "support/HttpTestServer.h"
#include "support/MessageSamples.h"
#include "ui/chat/MessageBubble.h"

#include <QGridLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>
#include <QTextStream>
#include <QVBoxLayout>

using namespace Zorvanta;

namespace {

// The sheet is filled row by row: the sample at index 7 lands in row 7 / 3 = 2, column 7 % 3 = 1.
constexpr int Columns = 3;
constexpr int CellWidth = 460;

QByteArray picturePng()
{
    QImage image(320, 200, QImage::Format_ARGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 200);
    sky.setColorAt(0, QColor("#8EC5FC"));
    sky.setColorAt(1, QColor("#E0C3FC"));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor("#F9D56E"));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(250, 60), 28, 28);
    painter.setBrush(QColor("#3A7CA5"));
    painter.drawRect(0, 140, 320, 60);
    return Gallery::pngBytes(image);
}

// Every picture a bubble asked for is on screen: avatars of bubble rows and the thumbnail.
bool picturesShown(const QList<MessageBubble *> &bubbles)
{
    // Polled by renderTypes until it turns true, so it only reads the labels and stops at the
    // first picture still absent.
    for (MessageBubble *bubble : bubbles) {
        if (bubble->isSystem())
            continue;
        const auto *avatar = bubble->findChild<QLabel *>(QStringLiteral("avatarLabel"));
        // A missing label counts as a picture that has not arrived: the wait then runs into its
        // timeout and the section fails.
        if (!avatar || avatar->pixmap().isNull())
            return false;
        const auto *content = bubble->findChild<QLabel *>(QStringLiteral("contentLabel"));
        // Only an IMAGE row must have a pixmap in its content label; for other types a null pixmap
        // there is no reason to wait.
        if (bubble->message()->type == MessageType::IMAGE && (!content || content->pixmap().isNull()))
            return false;
    }
    return true;
}

// Builds all cells first, shows the sheet once, waits for pictures and then for heights, and only
// then grabs. Each step relies on the one before: a grab taken earlier could catch a row without
// its avatar or with its old height.
bool renderTypes(const ChatGallery::Context &context)
{
    // Both routes stand before the first bubble is built, so no request can come ahead of its
    // answer. The "/api/" prefix matches the API address that Gallery::run() sets.
    context.server->route("GET", QStringLiteral("/api/") + ZvTest::sampleAvatarPath(),
                          ZvTest::HttpReply::raw(200, Gallery::avatarPng(QColor("#F7B267"), QColor("#F25C54")), "image/png"));
    context.server->route("GET", QStringLiteral("/api/") + ZvTest::samplePicturePath(),
                          ZvTest::HttpReply::raw(200, picturePng(), "image/png"));

    auto me = UserPtr::create(ZvTest::sampleUserUid());
    me->nickname = QStringLiteral("我");
    me->avatar = ZvTest::sampleAvatarPath();
    const QDateTime sent = QDateTime::currentDateTime().addSecs(-300);

    QWidget sheet;
    sheet.setObjectName(QStringLiteral("typesSheet"));
    // The selector names the sheet alone, so the background does not cascade into the bubbles and
    // change how they look.
    sheet.setStyleSheet(QStringLiteral("#typesSheet { background-color: %1; }").arg(Theme::pageBackground()));
    auto *grid = new QGridLayout(&sheet);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setSpacing(8);

    QList<QWidget *> cells;
    QList<MessageBubble *> bubbles;
    const QList<ZvTest::MessageSample> &samples = ZvTest::messageSamples();
    for (int i = 0; i < samples.size(); ++i) {
        const ZvTest::MessageSample &sample = samples.at(i);
        // Created without a parent; adding it to the grid below hands it to the sheet, which
        // deletes it. The pointers in cells and bubbles are therefore good only while the sheet
        // lives.
        auto *cell = new QWidget;
        cell->setFixedWidth(CellWidth);
        auto *layout = new QVBoxLayout(cell);
        layout->setContentsMargins(0, 4, 0, 4);
        layout->setSpacing(0);
        auto *caption = new QLabel(QStringLiteral("%1 %2").arg(sample.type).arg(ZvTest::sampleTypeName(sample.type)));
        caption->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; padding-left: 20px; background: transparent;")
                                   .arg(Theme::secondaryTextColor()));
        layout->addWidget(caption);
        auto *bubble = new MessageBubble(ZvTest::sampleMessage(sample, sent), me, cell);
        layout->addWidget(bubble);
        // Aligned to the top, a cell keeps its own height instead of stretching to the tallest one
        // in its row, so its PNG has no empty strip below the bubble.
        grid->addWidget(cell, i / Columns, i % Columns, Qt::AlignTop);
        cells << cell;
        bubbles << bubble;
    }

    sheet.show();
    if (!QTest::qWaitForWindowExposed(&sheet))
        return false;
    if (!QTest::qWaitFor([&bubbles] { return picturesShown(bubbles); }, 10000)) {
        QTextStream(stdout) << "pictures did not arrive\n";
        return false;
    }
    // Pictures make their rows taller: the sheet follows its layout until every row is whole.
    const bool whole = QTest::qWaitFor([&] {
        // Resized on every poll, because the size hint can still grow while the event loop runs
        // between two polls.
        sheet.resize(sheet.sizeHint());
        return ChatGallery::rowsLaidOutWhole(bubbles);
    }, 10000);
    if (!whole) {
        QTextStream(stdout) << "rows were not laid out whole\n";
        return false;
    }

    bool ok = true;
    for (int i = 0; i < samples.size(); ++i) {
        const int type = samples.at(i).type;
        // Padded to three digits, type 7 gives a name starting with "type_007_", so the files sort
        // by number.
        const QString name = QStringLiteral("type_%1_%2").arg(type, 3, 10, QLatin1Char('0')).arg(ZvTest::sampleTypeName(type));
        // The cells are already on screen inside the sheet, hence saveShown() and not save(). A
        // failed picture is remembered in ok and the remaining ones are still written.
        ok &= context.saveShown(cells.at(i), name);
    }
    ok &= context.saveShown(&sheet, QStringLiteral("types_sheet"));
    return ok;
}

} // namespace

ZV_GALLERY_SECTION("types", renderTypes);
