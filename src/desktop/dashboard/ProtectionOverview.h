#pragma once

#include "core/domain/CapabilityProfile.h"
#include "core/domain/Lifecycle.h"
#include "core/runner/RunnerHealth.h"
#include "desktop/dashboard/DashboardViews.h"
#include "desktop/ui/Icons.h"

#include <QColor>
#include <QFrame>
#include <QList>
#include <QString>

#include <optional>

class QGridLayout;
class QPushButton;

namespace varrow {

class VarrowAppModel;

namespace protectionOverview {

// What the local services amount to for the user, from the runner's health and the lifecycle;
// `notInstalled` for a copy without the runner runtime, where nothing could start.
enum class LocalServicesPresentationState {
    onDuty,
    startingUp,
    startsDuringSetup,
    needsAttention,
    notInstalled
};

LocalServicesPresentationState presentationState(const LifecycleState& lifecycle,
                                                 const RunnerHealth& health,
                                                 bool hasRunnerRuntime = true);

struct Header {
    QString title;
    QString detail;
    QString systemImage;
    QColor color;
};

struct TileValue {
    QString value;
    QColor color;
    bool operator==(const TileValue&) const = default;
};

Header header(LocalServicesPresentationState state);
TileValue monitoringOverview(LocalServicesPresentationState state, bool monitoringEnabled);
TileValue cloudDeliveryOverview(LocalServicesPresentationState state, bool gptConnectionEnabled,
                                const ControlChannelStatus& channel);
// The third tile: its title and its value.
QString protectionTileTitle(LocalServicesPresentationState state);
TileValue protectionTile(LocalServicesPresentationState state, ProtectionPosture posture);
TileValue localToolsOverview(LocalServicesPresentationState state, const RunnerHealth& health);

} // namespace protectionOverview

// One status tile: the symbol, the value (at most two lines) and the title.
class StatusTile : public QFrame {
    Q_OBJECT
public:
    static constexpr int symbolSize = 15;

    StatusTile(const QString& title, const QString& value, const QString& systemImage,
               const QColor& color, QWidget* parent = nullptr);

    const QString& title() const { return m_title; }
    const QString& value() const { return m_value; }
    const QString& systemImage() const { return m_systemImage; }
    const QColor& color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    QString m_value;
    QString m_systemImage;
    QColor m_color;
};

// The body of the Protection status component: a header summing up the local services, four
// status tiles, "Restart services" while the services need attention, and the degraded channel's
// message. It follows every published change that alters what it shows; its one action is the
// restart.
class ProtectionOverview : public ui::RebuildingView {
    Q_OBJECT
public:
    explicit ProtectionOverview(VarrowAppModel& model, QWidget* parent = nullptr);

    QList<StatusTile*> tiles() const;
    // "Restart services", while shown.
    QPushButton* restartButton() const;
    QString headerTitle() const;
    // Columns of the tile grid at the current width.
    int tileColumns() const { return m_columns; }

    static constexpr int minimumTileWidth = 170;
    static constexpr int tileSpacing = 12;
    static constexpr int headerSymbolSize = 28;
    // The symbols it draws in a state of the local services, at their sizes.
    static QList<ui::SymbolSize>
    symbolsDrawn(protectionOverview::LocalServicesPresentationState state);

protected:
    void build(QBoxLayout* layout) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What the view shows; it is rebuilt only when this changes.
    struct Shown {
        protectionOverview::LocalServicesPresentationState state;
        protectionOverview::TileValue monitoring;
        protectionOverview::TileValue cloud;
        protectionOverview::TileValue protection;
        protectionOverview::TileValue tools;
        std::optional<QString> channelWarning;
        bool operator==(const Shown&) const = default;
    };

    Shown shown() const;
    void placeTiles();

    VarrowAppModel& m_model;
    std::optional<Shown> m_shown;
    QGridLayout* m_grid = nullptr;
    QList<StatusTile*> m_tiles;
    int m_columns = 1;
};

// The note under the Activity page's cards: what the protection policy limits.
QWidget* makeBoundaryNote(QWidget* parent = nullptr);

} // namespace varrow
