#pragma once

#include "core/local/NativeToolLibraryPresentation.h"

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace varrow::panels {

// One tool: title with its delivery badge, summary, capability count, and a disclosure that
// shows each capability. Starts closed.
class NativeToolModuleCard : public QWidget {
    Q_OBJECT
public:
    explicit NativeToolModuleCard(NativeToolModulePresentation module, QWidget* parent = nullptr);

    const NativeToolModulePresentation& module() const { return m_module; }
    // Replaces the shown module (same id) and keeps the open or closed state.
    void setModule(NativeToolModulePresentation module);

    bool capabilitiesExpanded() const { return m_expanded; }
    void setCapabilitiesExpanded(bool expanded);

    // "1 capability", "0 capabilities", "2 capabilities".
    QString moduleSummary() const;
    // "BUILT IN" for an embedded tool, "ON DEMAND" otherwise.
    static QString deliveryBadge(const QString& delivery);

    QPushButton* disclosureButton() const { return m_disclosure; }

private:
    void rebuild();

    NativeToolModulePresentation m_module;
    bool m_expanded = false;
    QLabel* m_title;
    QLabel* m_badge;
    QLabel* m_summary;
    QLabel* m_count;
    QPushButton* m_disclosure;
    QWidget* m_list;
};

} // namespace varrow::panels
