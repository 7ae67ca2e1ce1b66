#pragma once

#include "core/local/NativeToolLibraryPresentation.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

namespace varrow::panels {

// One capability of a tool: its title with the access badge, its summary, and the notice that
// tells whether it asks first or needs emergency access.
class NativeToolCapabilityDetail : public QWidget {
    Q_OBJECT
public:
    struct Badge {
        QString text;
        QColor color;
    };
    struct Notice {
        QString text;
        QString symbol;
        QColor color;
    };

    explicit NativeToolCapabilityDetail(NativeToolCapabilityPresentation capability,
                                        QWidget* parent = nullptr);

    const NativeToolCapabilityPresentation& capability() const { return m_capability; }

    // "READ ONLY" green, "CHANGES DEVICE" orange, "EMERGENCY ACCESS" red, else "CONTROLLED
    // ACTION" in the secondary colour.
    static Badge accessBadge(const QString& mode);
    // The approval notice when consent is required, else the emergency notice for emergency-only
    // capabilities, else none.
    static std::optional<Notice> notice(const NativeToolCapabilityPresentation& capability);

private:
    NativeToolCapabilityPresentation m_capability;
};

} // namespace varrow::panels
