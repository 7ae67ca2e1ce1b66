#pragma once

#include "desktop/shell/VarrowDesktopSection.h"
#include "desktop/ui/Icons.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace varrow {

class SectionNavigationButton;

// The main window's frame: from 760 pixels of width the navigation rail (brand, one button per
// section and, at its foot, the window's own actions) beside a scrolling column of header,
// priority panels and the selected page; below 760 the same column with a section bar under the
// header instead of the rail, the window's actions at its end. The message line stays above the
// scrolling column, in view whatever the page's scroll position. It owns the window's navigation
// state (the selected section, Home at first and never stored) and knows nothing of the
// coordinator: the content view plugs its header, message line, priority column, actions and
// pages in.
//
// The column keeps its width whether or not the page needs a scroll bar, so the header does not
// move between pages.
//
// Pages are made when their section is selected and deleted when another is, so that work a page
// does while shown ends with it.
class MainWindowFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int compactBreakpoint = 760;
    static constexpr int railWidth = 154;
    static constexpr int maximumColumnWidth = 980;

    using PageFactory = std::function<QWidget*(VarrowDesktopSection)>;

    explicit MainWindowFrame(QWidget* parent = nullptr);
    ~MainWindowFrame() override;

    // The section symbols of the rail, at their sizes.
    static QList<ui::SymbolSize> railSymbols();
    // Has the rail's brand mark and section symbols drawn on the thread pool, for a frame about
    // to be built.
    static void drawRailAhead();

    // The header at the top of the column; the frame owns it.
    void setHeader(QWidget* header);
    // The status line above the scrolling column, in every section; the frame owns it and hides
    // its place while the line is hidden.
    void setMessageLine(QWidget* line);
    // The window's own actions (Settings, Quit): a column at the foot of the rail, or a row at
    // the end of the section bar; its layout must be a QBoxLayout. The frame owns it.
    void setWindowActions(QWidget* actions);
    // The priority panels between the header (or section bar) and the page. It should hide
    // itself while it holds no panel, so the page follows the header directly.
    void setPriorityColumn(QWidget* column);
    // Makes the page of a section; the frame owns what it returns. Rebuilds the shown page.
    void setPageFactory(PageFactory factory);

    VarrowDesktopSection selectedSection() const { return m_selected; }
    // The section whose button has keyboard focus, if any.
    std::optional<VarrowDesktopSection> focusedSection() const;
    // What a section button does: selects the section and moves focus to its button.
    void selectSection(VarrowDesktopSection section);

    bool isCompact() const { return m_compact; }
    QWidget* currentPage() const { return m_page; }
    QWidget* header() const { return m_header; }
    QWidget* messageLine() const { return m_messageLine; }
    QWidget* windowActions() const { return m_windowActions; }
    QWidget* priorityColumn() const { return m_priority; }
    QScrollArea* scrollArea() const { return m_scroll; }
    // The button of a section in the rail (compact false) or the section bar (compact true).
    SectionNavigationButton* navigationButton(VarrowDesktopSection section, bool compact) const;
    QWidget* navigationRail() const { return m_rail; }
    QWidget* sectionBar() const { return m_sectionBar; }

Q_SIGNALS:
    void sectionSelected(VarrowDesktopSection section);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildRail();
    void buildSectionBar();
    void applyLayout(bool compact);
    void showPage();
    void updateButtons();
    void replaceInColumn(QPointer<QWidget>& slot, QWidget* widget, int index);
    void placeWindowActions();
    void keepColumnWidth();

    VarrowDesktopSection m_selected = VarrowDesktopSection::home;
    bool m_compact = false;
    PageFactory m_pageFactory;

    QWidget* m_rail = nullptr;
    QVBoxLayout* m_railColumn = nullptr;
    QWidget* m_divider = nullptr;
    QWidget* m_messageBar = nullptr;
    QHBoxLayout* m_messageBarRow = nullptr;
    QScrollArea* m_scroll = nullptr;
    QHBoxLayout* m_viewportRow = nullptr;
    QWidget* m_column = nullptr;
    QVBoxLayout* m_columnLayout = nullptr;
    QWidget* m_sectionBar = nullptr;
    QLayout* m_sectionBarLayout = nullptr;
    QPointer<QWidget> m_header;
    QPointer<QWidget> m_messageLine;
    QPointer<QWidget> m_windowActions;
    QPointer<QWidget> m_priority;
    QPointer<QWidget> m_page;
    QList<SectionNavigationButton*> m_railButtons;
    QList<SectionNavigationButton*> m_barButtons;
};

} // namespace varrow
