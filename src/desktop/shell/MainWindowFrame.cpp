/*
 * Builds the main window's frame: a rail of section buttons with a divider on the left, and on the
 * right a message bar that is hidden until a line is given, over a scroll area holding one column
 * of at most maximumColumnWidth. When the frame is narrower than compactBreakpoint, resizeEvent
 * calls applyLayout, which hides the rail and divider, shows a wrapping section bar inside the
 * column, moves the window actions there and carries keyboard focus across. Callers hand in the
 * header, message line, window actions, priority column and page factory, and the setters delete
 * the widget they replace. The column holds header, section bar, priority column and page, in that
 * order. Clicking a button or pressing Control plus a section's digit goes through selectSection,
 * which marks both button sets and rebuilds the page.
 */
#include "desktop/shell/MainWindowFrame.h"

#include "desktop/shell/SectionNavigationButton.h"
#include "desktop/ui/FlowLayout.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Sections.h"
#include "desktop/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

namespace varrow {

namespace {

// Margin around the column inside the viewport and beside the message line, so the line lines up
// with the column; keepColumnWidth narrows the right inset while the scroll bar shows.
constexpr int columnInset = 30;
constexpr int columnSpacing = 22;
// Above the message line, which lies over the column's inset.
constexpr int messageBarTop = 14;
// The rail's margin on every side; the rail is railWidth plus twice this wide.
constexpr int railInset = 18;

// The 1-pixel divider between rail and column, white at 12 %.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent)
        : QWidget(parent)
    {
        setFixedWidth(1);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Opaque, as the rail's backdrop: the window's height of translucent fill is blended on
        // Qt's pool of threads.
        QPainter(this).fillRect(rect(), ui::over(ui::withOpacity(ui::colors::white(), 0.12),
                                                 ui::colors::windowBackground()));
    }
};

// The rail's backdrop: white at 1.8 % over the window, filled as the opaque colour that makes.
// A translucent fill of a rect this large is blended by Qt on a pool of threads, which the first
// frame would start for it.
class Rail : public QWidget {
public:
    explicit Rail(QWidget* parent)
        : QWidget(parent)
    {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), ui::over(ui::withOpacity(ui::colors::white(), 0.018),
                                                 ui::colors::windowBackground()));
    }
};

// Logical size of the brand mark, also handed to ui::drawAhead by drawRailAhead.
constexpr int railBrandSize = 34;

QWidget* makeRailBrand(QWidget* parent)
{
    auto* brand = new QWidget(parent);
    auto* row = new QHBoxLayout(brand);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* mark = new QLabel(brand);
    // The image is made in device pixels and tagged with the ratio: at ratio 2 a 68-pixel image
    // lays out as 34 logical pixels.
    const qreal ratio = parent->devicePixelRatioF();
    QImage image = ui::brandImage(qRound(railBrandSize * ratio));
    image.setDevicePixelRatio(ratio);
    mark->setPixmap(QPixmap::fromImage(image));
    mark->setFixedSize(railBrandSize, railBrandSize);
    row->addWidget(mark);
    row->addWidget(ui::makeLabel(QStringLiteral("Varrow"),
                                 ui::font(ui::TextStyle::title3, QFont::DemiBold),
                                 ui::colors::primary(), ui::Wrap::singleLine));
    row->addStretch(1);
    brand->setAccessibleName(QStringLiteral("Varrow"));
    return brand;
}

// The page used while no factory is set: a heading with the section's title and no second line.
QWidget* defaultPage(VarrowDesktopSection section)
{
    return ui::makeSectionHeading(desktopSection::title(section), QString());
}

} // namespace

// One entry per section, each at the navigation button's symbol size.
QList<ui::SymbolSize> MainWindowFrame::railSymbols()
{
    QList<ui::SymbolSize> symbols;
    for (const VarrowDesktopSection section : desktopSection::allSections) {
        symbols.append({desktopSection::symbolName(section), SectionNavigationButton::symbolSize});
    }
    return symbols;
}

void MainWindowFrame::drawRailAhead()
{
    ui::drawAhead(railSymbols(), railBrandSize);
}

MainWindowFrame::MainWindowFrame(QWidget* parent)
    : QWidget(parent)
{
    setAutoFillBackground(false);
    setMinimumWidth(0);

    // Rail, divider, then the right side, which alone stretches.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    buildRail();
    row->addWidget(m_rail);
    m_divider = new Divider(this);
    row->addWidget(m_divider);

    // The message line over the scrolling column, aligned with it; hidden with the line.
    auto* right = new QWidget(this);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    rightColumn->setSpacing(0);
    m_messageBar = new QWidget(right);
    m_messageBarRow = new QHBoxLayout(m_messageBar);
    m_messageBarRow->setContentsMargins(columnInset, messageBarTop, columnInset, 0);
    m_messageBarRow->setSpacing(0);
    // The line goes in at index 0 with stretch 1 but is capped at the column's width; this stretch
    // takes the rest, so the line stays left over the column.
    m_messageBarRow->addStretch(0);
    m_messageBar->hide();
    rightColumn->addWidget(m_messageBar);

    m_scroll = new QScrollArea(right);
    // Tab moves between the controls inside; the page scrolls to the one with focus.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Owned by the scroll area once setWidget takes it.
    auto* viewport = new QWidget;
    m_viewportRow = new QHBoxLayout(viewport);
    m_viewportRow->setContentsMargins(columnInset, columnInset, columnInset, columnInset);
    m_viewportRow->setSpacing(0);
    m_column = new QWidget(viewport);
    m_column->setMaximumWidth(maximumColumnWidth);
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(0, 0, 0, 0);
    m_columnLayout->setSpacing(columnSpacing);
    m_columnLayout->setAlignment(Qt::AlignTop);
    // The column gets the width up to its maximum, and the trailing stretch takes whatever is
    // left, so on a wide window the column stays left and top-aligned.
    m_viewportRow->addWidget(m_column, 1, Qt::AlignTop);
    m_viewportRow->addStretch(0);
    m_scroll->setWidget(viewport);
    ui::makeTransparent(m_scroll);
    // Lets keepColumnWidth run each time the scroll bar appears or disappears.
    m_scroll->verticalScrollBar()->installEventFilter(this);
    rightColumn->addWidget(m_scroll, 1);
    row->addWidget(right, 1);

    buildSectionBar();
    // Column order: header, section bar, priority panels, page.
    m_columnLayout->addWidget(m_sectionBar);

    // Control plus the section's digit: Qt::Key_0 plus 2 is Qt::Key_2. Active while this window is
    // the active one.
    for (const VarrowDesktopSection section : desktopSection::allSections) {
        auto* shortcut = new QShortcut(
            QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + desktopSection::shortcutDigit(section))),
            this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, section] { selectSection(section); });
    }

    // Starts wide; the first resize below compactBreakpoint switches. The first page is the
    // default one, since no factory is set yet.
    applyLayout(false);
    updateButtons();
    showPage();
}

MainWindowFrame::~MainWindowFrame() = default;

void MainWindowFrame::buildRail()
{
    m_rail = new Rail(this);
    m_rail->setFixedWidth(railWidth + 2 * railInset);
    auto* column = new QVBoxLayout(m_rail);
    m_railColumn = column;
    column->setContentsMargins(railInset, railInset, railInset, railInset);
    // Space between the brand and the navigation buttons.
    column->setSpacing(22);
    column->addWidget(makeRailBrand(m_rail));
    auto* navigation = new QWidget(m_rail);
    navigation->setAccessibleName(QStringLiteral("Varrow sections"));
    auto* buttons = new QVBoxLayout(navigation);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(6);
    for (const VarrowDesktopSection section : desktopSection::allSections) {
        auto* button = new SectionNavigationButton(section, false, navigation);
        connect(button, &QAbstractButton::clicked, this,
                [this, section] { selectSection(section); });
        buttons->addWidget(button);
        m_railButtons << button;
    }
    column->addWidget(navigation);
    // Pushes the window actions, added later in the wide layout, to the rail's foot.
    column->addStretch(1);
}

void MainWindowFrame::buildSectionBar()
{
    m_sectionBar = new QWidget(m_column);
    m_sectionBar->setAccessibleName(QStringLiteral("Varrow sections"));
    // A narrow window wraps the bar rather than widening the page.
    auto* row = new ui::FlowLayout(8, 8, m_sectionBar);
    row->setContentsMargins(0, 0, 0, 0);
    m_sectionBarLayout = row;
    for (const VarrowDesktopSection section : desktopSection::allSections) {
        auto* button = new SectionNavigationButton(section, true, m_sectionBar);
        connect(button, &QAbstractButton::clicked, this,
                [this, section] { selectSection(section); });
        row->addWidget(button);
        m_barButtons << button;
    }
}

// Deletes the old widget if it still exists (the QPointer is null once it was deleted elsewhere),
// then inserts the new one at `index` of the column layout. A null widget only clears the slot.
void MainWindowFrame::replaceInColumn(QPointer<QWidget>& slot, QWidget* widget, int index)
{
    if (slot) {
        delete slot.data();
    }
    slot = widget;
    if (widget) {
        m_columnLayout->insertWidget(index, widget);
    }
}

void MainWindowFrame::setHeader(QWidget* header)
{
    replaceInColumn(m_header, header, 0);
}

// The bar follows the line's own hidden state, not isVisible, because the bar or window may not be
// shown yet. The event filter keeps it in step afterwards.
void MainWindowFrame::setMessageLine(QWidget* line)
{
    if (m_messageLine) {
        delete m_messageLine.data();
    }
    m_messageLine = line;
    if (line) {
        line->setMaximumWidth(maximumColumnWidth);
        m_messageBarRow->insertWidget(0, line, 1);
        line->installEventFilter(this);
    }
    m_messageBar->setVisible(line && !line->isHidden());
}

void MainWindowFrame::setWindowActions(QWidget* actions)
{
    if (m_windowActions) {
        delete m_windowActions.data();
    }
    m_windowActions = actions;
    placeWindowActions();
}

// Runs on every layout switch: a row in the compact section bar, a column in the rail.
void MainWindowFrame::placeWindowActions()
{
    QWidget* actions = m_windowActions;
    if (!actions) {
        return;
    }
    if (auto* layout = qobject_cast<QBoxLayout*>(actions->layout())) {
        layout->setDirection(m_compact ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    }
    // The actions may be in either layout, so they are removed from both before being added to
    // one.
    m_railColumn->removeWidget(actions);
    m_sectionBarLayout->removeWidget(actions);
    if (m_compact) {
        m_sectionBarLayout->addWidget(actions);
    } else {
        // At the foot of the rail, below its stretch.
        m_railColumn->addWidget(actions);
    }
    // Qt hides a widget whose parent changes, and moving between layouts reparents it, so it is
    // shown again here.
    actions->show();
}

// ShowToParent and HideToParent report the line's own show and hide calls even while the window is
// hidden. The event is always passed on, never consumed.
bool MainWindowFrame::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == m_messageLine &&
        (type == QEvent::ShowToParent || type == QEvent::HideToParent)) {
        m_messageBar->setVisible(type == QEvent::ShowToParent);
    } else if (watched == m_scroll->verticalScrollBar() &&
               (type == QEvent::Show || type == QEvent::Hide)) {
        keepColumnWidth();
    }
    return QWidget::eventFilter(watched, event);
}

// With an inset of 30 and a 12-pixel bar, the right margin becomes 18 and the column keeps its
// width. A bar wider than the inset gives 0. The margins are only reset when the value changes,
// which avoids a relayout.
void MainWindowFrame::keepColumnWidth()
{
    // The scroll bar takes its width from the column's right inset instead of from the column.
    const QScrollBar* bar = m_scroll->verticalScrollBar();
    const int right =
        bar->isVisible() ? qMax(0, columnInset - bar->sizeHint().width()) : columnInset;
    if (m_viewportRow->contentsMargins().right() != right) {
        m_viewportRow->setContentsMargins(columnInset, columnInset, right, columnInset);
    }
}

void MainWindowFrame::setPriorityColumn(QWidget* column)
{
    // After the header and the section bar.
    replaceInColumn(m_priority, column, m_columnLayout->indexOf(m_sectionBar) + 1);
}

void MainWindowFrame::setPageFactory(PageFactory factory)
{
    m_pageFactory = std::move(factory);
    showPage();
}

// Checks rail buttons first, then bar buttons. None when focus is elsewhere.
std::optional<VarrowDesktopSection> MainWindowFrame::focusedSection() const
{
    for (const auto* buttons : {&m_railButtons, &m_barButtons}) {
        for (SectionNavigationButton* button : *buttons) {
            if (button->hasFocus()) {
                return button->section();
            }
        }
    }
    return std::nullopt;
}

// Null when no button in that set has the section.
SectionNavigationButton* MainWindowFrame::navigationButton(VarrowDesktopSection section,
                                                           bool compact) const
{
    for (SectionNavigationButton* button : compact ? m_barButtons : m_railButtons) {
        if (button->section() == section) {
            return button;
        }
    }
    return nullptr;
}

// Choosing the section already shown still moves focus to its button, but keeps the page and emits
// nothing.
void MainWindowFrame::selectSection(VarrowDesktopSection section)
{
    const bool changed = section != m_selected;
    m_selected = section;
    updateButtons();
    if (SectionNavigationButton* button = navigationButton(section, m_compact)) {
        button->setFocus(Qt::ShortcutFocusReason);
    }
    if (changed) {
        showPage();
        Q_EMIT sectionSelected(section);
    }
}

void MainWindowFrame::updateButtons()
{
    for (const auto* buttons : {&m_railButtons, &m_barButtons}) {
        for (SectionNavigationButton* button : *buttons) {
            button->setSelected(button->section() == m_selected);
        }
    }
}

// The factory may return null, and then the column has no page. The new page is appended, so it
// follows any priority column.
void MainWindowFrame::showPage()
{
    if (m_page) {
        delete m_page.data();
    }
    m_page = m_pageFactory ? m_pageFactory(m_selected) : defaultPage(m_selected);
    if (m_page) {
        m_columnLayout->addWidget(m_page);
    }
}

// The focused section is read before the rail or bar is hidden, because hiding a focused button
// moves focus away and the section would be lost.
void MainWindowFrame::applyLayout(bool compact)
{
    m_compact = compact;
    // Keyboard focus follows the section to its button in the other layout.
    const std::optional<VarrowDesktopSection> focused = focusedSection();
    m_rail->setVisible(!compact);
    m_divider->setVisible(!compact);
    m_sectionBar->setVisible(compact);
    placeWindowActions();
    if (focused) {
        if (SectionNavigationButton* button = navigationButton(*focused, compact)) {
            button->setFocus(Qt::OtherFocusReason);
        }
    }
}

void MainWindowFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The switch only happens when the width crosses the breakpoint, not on every resize.
    const bool compact = event->size().width() < compactBreakpoint;
    if (compact != m_compact) {
        applyLayout(compact);
    }
}

// Opaque window colour, since autoFillBackground is off.
void MainWindowFrame::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), ui::colors::windowBackground());
}

} // namespace varrow
