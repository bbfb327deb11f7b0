/*
 * Turns a detail dialog's form into plain strings that a test can compare. The form is looked up
 * once at construction, and the row methods then read its widgets live, so a later change of text
 * is seen. The whole-form methods are loops over the single-row ones, bounded by the row count.
 */
#pragma once

#include "ui/chat/DetailDialogBase.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

// Reads a detail dialog as a person sees it: the header and, row by row, the label and what
// the field shows. A copyable value reads "value [复制]" when the button is there; a tag row
// reads "[a][b]".
struct DetailDialogReader
{
    explicit DetailDialogReader(Zorvanta::DetailDialogBase &dialog)
        : dialog(dialog)
    {
        const QList<QFormLayout *> forms = dialog.findChildren<QFormLayout *>();
        // The first form found is the one read; a dialog without one leaves the pointer null,
        // which rowCount() turns into zero rows.
        form = forms.isEmpty() ? nullptr : forms.first();
    }

    QString header() const
    {
        auto *label = dialog.findChild<QLabel *>(QStringLiteral("detailHeader"));
        return label ? label->text() : QStringLiteral("<no header>");
    }

    int rowCount() const { return form ? form->rowCount() : 0; }

    // Needs a form and a row with an item in the label column, since the item is used unchecked.
    QString label(int row) const
    {
        auto *label = qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::LabelRole)->widget());
        return label ? label->text() : QString();
    }

    QStringList labels() const
    {
        QStringList all;
        for (int row = 0; row < rowCount(); ++row)
            all << label(row);
        return all;
    }

    QWidget *field(int row) const { return form->itemAt(row, QFormLayout::FieldRole)->widget(); }

    QString value(int row) const
    {
        QWidget *widget = field(row);
        // A field that is itself a label is returned as it stands; only composite fields are
        // searched for tags, then for a value with its button.
        if (auto *label = qobject_cast<QLabel *>(widget))
            return label->text();
        const QList<QLabel *> tags = widget->findChildren<QLabel *>(QStringLiteral("tagLabel"));
        if (!tags.isEmpty()) {
            QString chips;
            for (QLabel *tag : tags)
                chips += QLatin1Char('[') + tag->text() + QLatin1Char(']');
            return chips;
        }
        auto *valueLabel = widget->findChild<QLabel *>(QStringLiteral("fieldValue"));
        QString text = valueLabel ? valueLabel->text() : QStringLiteral("<no value>");
        if (auto *copy = copyButton(row))
            text += QStringLiteral(" [") + copy->text() + QLatin1Char(']');
        return text;
    }

    QStringList values() const
    {
        QStringList all;
        for (int row = 0; row < rowCount(); ++row)
            all << value(row);
        return all;
    }

    QPushButton *copyButton(int row) const
    {
        return field(row)->findChild<QPushButton *>(QStringLiteral("copyButton"));
    }

    int rowOf(const QString &text) const
    {
        for (int row = 0; row < rowCount(); ++row) {
            if (label(row) == text)
                return row;
        }
        // Labels may repeat: the topmost match wins, and -1 means no row has the text.
        return -1;
    }

    Zorvanta::DetailDialogBase &dialog;
    QFormLayout *form = nullptr;
};
