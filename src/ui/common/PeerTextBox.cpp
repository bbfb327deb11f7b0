/*
 * Shows outside text in message boxes: warn() builds a warning box, has setText() fill it with a
 * short excerpt, then runs it modally.
 */
#include "ui/common/PeerTextBox.h"

#include "core/ModalDialog.h"
#include "core/PeerText.h"

#include <QMessageBox>

using namespace Zorvanta;

void PeerTextBox::setText(QMessageBox &box, const QString &text)
{
    // Bounded before the comparison below, so even the details hold no more than bounded()
    // returns, and a text shortened by it alone gets none.
    const QString whole = PeerText::bounded(text);
    const QString shown = PeerText::excerpt(whole, ShownUnits, ShownLines);
    box.setTextFormat(Qt::PlainText);
    box.setText(shown);
    box.setDetailedText(shown == whole ? QString() : whole);
}

void PeerTextBox::warn(QWidget *parent, const QString &title, const QString &text)
{
    // Over a bubble or a preview, which may go while the box is open.
    ModalDialog<QMessageBox> box(new QMessageBox(QMessageBox::Warning, title, QString(), QMessageBox::Ok,
                                                 ModalDialog<QMessageBox>::ownerFor(parent)));
    setText(*box, text);
    box->setAttribute(Qt::WA_QuitOnClose, false);
    box.exec();
}
