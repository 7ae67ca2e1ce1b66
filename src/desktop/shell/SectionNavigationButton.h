#pragma once

#include "desktop/shell/VarrowDesktopSection.h"

#include <QAbstractButton>

namespace varrow {

// One section's button in the navigation rail (full width) or the compact section bar (natural
// width): the section's symbol and title, green while selected. Its accessible name is the title
// and " section", its value "Selected" or "Not selected", and its help the keyboard equivalent.
class SectionNavigationButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int symbolSize = 16;

    SectionNavigationButton(VarrowDesktopSection section, bool compact, QWidget* parent = nullptr);

    VarrowDesktopSection section() const { return m_section; }
    bool isCompact() const { return m_compact; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    // "Press Control 1 to show Home."
    static QString hint(VarrowDesktopSection section);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int horizontalInset() const { return m_compact ? 11 : 12; }
    int verticalInset() const { return m_compact ? 9 : 11; }

    VarrowDesktopSection m_section;
    bool m_compact;
    bool m_selected = false;
};

} // namespace varrow
