// The notes page with "周末活动记录" open, then with the search "qt"; and a page built in the
// other theme, switched to this one while open.
#include "tests/tools/gallery/Gallery.h"

#include "ui/main/DiscoverPage.h"
#include "ui/main/DiscoverPageAccess.h"

namespace {

void openWeekendNote(DiscoverPage &page)
{
    DiscoverPageAccess in(page);
    QListWidget *list = in.notesList();
    list->setCurrentRow(2);
    page.onNoteItemClicked(list->item(2));
}

bool renderNotesPage(const Gallery::Context &context)
{
    DiscoverPage page;
    DiscoverPageAccess in(page);
    page.resize(900, 640);
    openWeekendNote(page);
    bool ok = context.save(&page, QStringLiteral("notes_open"));

    in.searchEdit()->setText(QStringLiteral("qt"));
    ok &= context.save(&page, QStringLiteral("notes_search_qt"));
    return ok;
}

bool renderSwitchedNotesPage(const Gallery::Context &context)
{
    Zorvanta::Theme::setTheme(context.theme == Zorvanta::Dark ? Zorvanta::Light : Zorvanta::Dark);
    DiscoverPage page;
    page.resize(900, 640);
    openWeekendNote(page);
    page.show();
    Zorvanta::Theme::setTheme(context.theme);
    return context.save(&page, QStringLiteral("notes_after_switch"));
}

} // namespace

ZV_GALLERY_SECTION("notes_page", renderNotesPage);
ZV_GALLERY_SECTION("notes_page_switched", renderSwitchedNotesPage);
