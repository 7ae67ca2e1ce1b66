/*
 * Shows a tool library as one card with a title, a summary, a grid holding one
 * NativeToolModuleCard per module, and a fixed footer. The constructor builds the fixed parts once
 * and then calls rebuildCards(); setLibrary() reruns it only when the library differs.
 * rebuildCards() reuses existing cards by module id, so their expanded state survives, and then
 * forces layOutGrid(). resizeEvent() also calls layOutGrid(), which reflows the cards whenever the
 * column count changes.
 */
#include "desktop/panels/NativeToolLibraryPanel.h"

#include "desktop/panels/NativeToolModuleCard.h"
#include "desktop/ui/Card.h"
#include "desktop/ui/Sections.h"
#include "desktop/ui/Theme.h"

#include <QGridLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace varrow::panels {

int NativeToolLibraryPanel::columnCount(int width)
{
    // Each column needs minimumColumnWidth plus one gap, but the last column has no trailing gap,
    // so one gap is added to the width first. For example, 524 gives (524+12)/268 = 2, while 523
    // gives 1; zero or negative widths still give 1.
    return qMax(1, (width + gridSpacing) / (minimumColumnWidth + gridSpacing));
}

NativeToolLibraryPanel::NativeToolLibraryPanel(NativeToolLibraryPresentation library,
                                               QWidget* parent)
    : QWidget(parent)
    , m_library(std::move(library))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new ui::Card(ui::CardStyle::neutral(), this);
    card->column()->setSpacing(14);
    outer->addWidget(card);

    // The heading starts with empty texts, and rebuildCards() fills in the title and the summary
    // from the library.
    const ui::CardHeading heading =
        ui::addCardHeading(card->column(), QString(), QString(), ui::TextStyle::body);
    m_title = heading.title;
    m_title->setObjectName(QStringLiteral("libraryTitle"));
    m_summary = heading.detail;
    m_summary->setObjectName(QStringLiteral("librarySummary"));

    m_gridHost = new QWidget(card);
    m_grid = new QGridLayout(m_gridHost);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(gridSpacing);
    m_grid->setAlignment(Qt::AlignTop);
    card->column()->addWidget(m_gridHost);

    QLabel* footer =
        ui::makeLabel(QStringLiteral("Tools run only when allowed by this computer\u2019s "
                                     "protection settings and any required approval."),
                      ui::TextStyle::footnote, ui::colors::secondary());
    footer->setObjectName(QStringLiteral("libraryFooter"));
    card->column()->addWidget(footer);

    rebuildCards();
}

void NativeToolLibraryPanel::setLibrary(NativeToolLibraryPresentation library)
{
    // An equal library leaves the cards, their expanded state and the grid untouched.
    if (library == m_library) {
        return;
    }
    m_library = std::move(library);
    rebuildCards();
}

void NativeToolLibraryPanel::rebuildCards()
{
    m_title->setText(m_library.title);
    m_summary->setText(m_library.summary);

    QList<NativeToolModuleCard*> cards;
    // This is a working copy, and each matched card is taken out of it, so the cards left
    // afterwards are those whose module left the library. If the new list has duplicate ids, the
    // first module takes the old card and the second gets a new one.
    QList<NativeToolModuleCard*> previous = m_cards;
    for (const NativeToolModulePresentation& module : m_library.modules) {
        NativeToolModuleCard* card = nullptr;
        for (qsizetype i = 0; i < previous.size(); ++i) {
            if (previous[i]->module().id == module.id) {
                card = previous.takeAt(i);
                break;
            }
        }
        if (card) {
            // A reused card keeps its expanded state, and setModule() redraws only when the module
            // differs.
            card->setModule(module);
        } else {
            card = new NativeToolModuleCard(module, m_gridHost);
        }
        cards << card;
    }
    // Removed cards leave the grid and their parent at once, and deleteLater frees them once
    // control returns to the event loop.
    for (NativeToolModuleCard* gone : previous) {
        m_grid->removeWidget(gone);
        gone->setParent(nullptr);
        gone->deleteLater();
    }
    m_cards = cards;
    // Resetting the remembered count to 0 forces layOutGrid() past its early return, so the new
    // card order is placed even when the width and the number of cards are unchanged.
    m_columns = 0;
    layOutGrid();
}

void NativeToolLibraryPanel::layOutGrid()
{
    // Before the grid host has been sized (width 0), the panel's own width is used instead.
    const int columns = columnCount(m_gridHost->width() > 0 ? m_gridHost->width() : width());
    // The relayout is skipped when the column count is unchanged and the grid holds exactly as
    // many items as there are current cards, as on a resize within the same column count.
    if (columns == m_columns && m_grid->count() == m_cards.size()) {
        return;
    }
    m_columns = columns;
    for (NativeToolModuleCard* card : m_cards) {
        m_grid->removeWidget(card);
    }
    // The grid keeps its highest column count, so the stretch is cleared on every column it has
    // had; otherwise columns beyond the new count would keep taking space.
    for (int column = 0; column < m_grid->columnCount(); ++column) {
        m_grid->setColumnStretch(column, 0);
    }
    for (qsizetype i = 0; i < m_cards.size(); ++i) {
        // Cards are placed row by row; with 3 columns, card index 4 goes to row 4/3 = 1, column
        // 4%3 = 1.
        m_grid->addWidget(m_cards[i], int(i / columns), int(i % columns), Qt::AlignTop);
        // A card created after its parent became visible stays hidden until it is shown
        // explicitly.
        m_cards[i]->show();
    }
    for (int column = 0; column < columns; ++column) {
        m_grid->setColumnStretch(column, 1);
    }
}

void NativeToolLibraryPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The reflow runs after the base handling, and layOutGrid() returns early unless the column
    // count changed.
    layOutGrid();
}

} // namespace varrow::panels
