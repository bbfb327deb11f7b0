// The notes page with "周末活动记录" open, then with the search "qt".
#include "tests/tools/gallery/Gallery.h"

#include "ui/main/DiscoverPage.h"
#include "ui/main/DiscoverPageAccess.h"

namespace {

bool renderNotesPage(const Gallery::Context &context)
{
    DiscoverPage page;
    DiscoverPageAccess in(page);
    page.resize(900, 640);
    QListWidget *list = in.notesList();
    list->setCurrentRow(2);
    page.onNoteItemClicked(list->item(2));
    bool ok = context.save(&page, QStringLiteral("notes_open"));

    in.searchEdit()->setText(QStringLiteral("qt"));
    ok &= context.save(&page, QStringLiteral("notes_search_qt"));
    return ok;
}

} // namespace

ZV_GALLERY_SECTION("notes_page", renderNotesPage);
