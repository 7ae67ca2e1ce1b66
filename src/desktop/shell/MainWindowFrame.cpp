#include "desktop/shell/MainWindowFrame.h"

#include "desktop/shell/SectionNavigationButton.h"
#include "desktop/ui/Icons.h"
#include "desktop/ui/Sections.h"
#include "desktop/ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace varrow {

namespace {

constexpr int columnInset = 30;
constexpr int columnSpacing = 22;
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

constexpr int railBrandSize = 34;

QWidget* makeRailBrand(QWidget* parent)
{
    auto* brand = new QWidget(parent);
    auto* row = new QHBoxLayout(brand);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* mark = new QLabel(brand);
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

QWidget* defaultPage(VarrowDesktopSection section)
{
    return ui::makeSectionHeading(desktopSection::title(section), QString());
}

} // namespace

void MainWindowFrame::drawRailAhead()
{
    QStringList symbols;
    for (const VarrowDesktopSection section : desktopSection::allSections) {
        symbols << desktopSection::symbolName(section);
    }
    ui::drawAhead(symbols, SectionNavigationButton::symbolSize, railBrandSize);
}

MainWindowFrame::MainWindowFrame(QWidget* parent)
    : QWidget(parent)
{
    setAutoFillBackground(false);
    setMinimumWidth(0);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    buildRail();
    row->addWidget(m_rail);
    m_divider = new Divider(this);
    row->addWidget(m_divider);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* viewport = new QWidget;
    auto* viewportRow = new QHBoxLayout(viewport);
    viewportRow->setContentsMargins(columnInset, columnInset, columnInset, columnInset);
    viewportRow->setSpacing(0);
    m_column = new QWidget(viewport);
    m_column->setMaximumWidth(maximumColumnWidth);
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(0, 0, 0, 0);
    m_columnLayout->setSpacing(columnSpacing);
    m_columnLayout->setAlignment(Qt::AlignTop);
    viewportRow->addWidget(m_column, 1, Qt::AlignTop);
    viewportRow->addStretch(0);
    m_scroll->setWidget(viewport);
    ui::makeTransparent(m_scroll);
    row->addWidget(m_scroll, 1);

    buildSectionBar();
    // Column order: header, message line, section bar, priority panels, page.
    m_columnLayout->addWidget(m_sectionBar);

    for (const VarrowDesktopSection section : desktopSection::allSections) {
        auto* shortcut = new QShortcut(
            QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + desktopSection::shortcutDigit(section))),
            this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, section] { selectSection(section); });
    }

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
    column->setContentsMargins(railInset, railInset, railInset, railInset);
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
    column->addStretch(1);
}

void MainWindowFrame::buildSectionBar()
{
    m_sectionBar = new QWidget(m_column);
    m_sectionBar->setAccessibleName(QStringLiteral("Varrow sections"));
    auto* row = new QHBoxLayout(m_sectionBar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const VarrowDesktopSection section : desktopSection::allSections) {
        auto* button = new SectionNavigationButton(section, true, m_sectionBar);
        connect(button, &QAbstractButton::clicked, this,
                [this, section] { selectSection(section); });
        row->addWidget(button);
        m_barButtons << button;
    }
    row->addStretch(1);
}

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

void MainWindowFrame::setMessageLine(QWidget* line)
{
    // Right after the header.
    replaceInColumn(m_messageLine, line, m_header ? m_columnLayout->indexOf(m_header) + 1 : 0);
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

void MainWindowFrame::applyLayout(bool compact)
{
    m_compact = compact;
    // Keyboard focus follows the section to its button in the other layout.
    const std::optional<VarrowDesktopSection> focused = focusedSection();
    m_rail->setVisible(!compact);
    m_divider->setVisible(!compact);
    m_sectionBar->setVisible(compact);
    if (focused) {
        if (SectionNavigationButton* button = navigationButton(*focused, compact)) {
            button->setFocus(Qt::OtherFocusReason);
        }
    }
}

void MainWindowFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool compact = event->size().width() < compactBreakpoint;
    if (compact != m_compact) {
        applyLayout(compact);
    }
}

void MainWindowFrame::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), ui::colors::windowBackground());
}

} // namespace varrow
