#pragma once

#include "core/local/NativeToolLibraryPresentation.h"

#include <QList>
#include <QWidget>

class QGridLayout;
class QLabel;

namespace varrow::panels {

class NativeToolModuleCard;

// The runner's tool library, read-only: one card per tool in an adaptive grid. The main window
// builds it while a validated library is published and hands each newer one to setLibrary().
class NativeToolLibraryPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumColumnWidth = 256;
    static constexpr int gridSpacing = 12;

    explicit NativeToolLibraryPanel(NativeToolLibraryPresentation library,
                                    QWidget* parent = nullptr);

    const NativeToolLibraryPresentation& library() const { return m_library; }
    // A card keeps its open state while its module stays in the library.
    void setLibrary(NativeToolLibraryPresentation library);

    QList<NativeToolModuleCard*> moduleCards() const { return m_cards; }
    // The number of grid columns for a content width.
    static int columnCount(int width);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildCards();
    void layOutGrid();

    NativeToolLibraryPresentation m_library;
    QLabel* m_title;
    QLabel* m_summary;
    QWidget* m_gridHost;
    QGridLayout* m_grid;
    QList<NativeToolModuleCard*> m_cards;
    int m_columns = 0;
};

} // namespace varrow::panels
