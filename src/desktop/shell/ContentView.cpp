#include "desktop/shell/ContentView.h"

#include "core/app/VarrowAppModel.h"
#include "desktop/shell/MainWindowHeader.h"
#include "desktop/shell/RunnerPanel.h"
#include "desktop/ui/CoalescedRefresh.h"
#include "desktop/ui/Sections.h"

#include <QDesktopServices>
#include <QVBoxLayout>

namespace varrow {

ContentView::ContentView(VarrowAppModel& model, bool interactionsEnabled,
                         PriorityPanelMakers panels, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_interactionsEnabled(interactionsEnabled)
    , m_openURL([](const QUrl& url) { QDesktopServices::openUrl(url); })
    , m_refresh(new ui::CoalescedRefresh([this] { refresh(); }, this))
{
    setObjectName(QStringLiteral("contentView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new MainWindowFrame(this);
    layout->addWidget(m_frame);

    m_header = new MainWindowHeader;
    m_frame->setHeader(m_header);
    // The panels open links through the window's current action, looked up at the click.
    m_priority = new PriorityPanels(m_model, m_interactionsEnabled, std::move(panels),
                                    [this](const QUrl& url) { openURL(url); });
    m_frame->setPriorityColumn(m_priority);
    m_frame->setPageFactory([this](VarrowDesktopSection section) { return defaultPage(section); });

    m_refresh->watch(&m_model, &VarrowAppModel::changed);
    refresh();
}

void ContentView::openURL(const QUrl& url) const
{
    if (m_openURL) {
        m_openURL(url);
    }
}

void ContentView::setPageFactory(MainWindowFrame::PageFactory factory)
{
    m_frame->setPageFactory(std::move(factory));
}

void ContentView::refresh()
{
    m_header->update(m_model);
    m_priority->refresh();
}

QWidget* ContentView::defaultPage(VarrowDesktopSection section)
{
    if (section == VarrowDesktopSection::home) {
        return new RunnerPanel(m_model);
    }
    return ui::makeSectionHeading(desktopSection::title(section), QString());
}

} // namespace varrow
