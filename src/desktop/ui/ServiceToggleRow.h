#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace varrow::ui {

class InformationButton;
class StatusDot;
class VarrowSwitch;

// One service switch with its title, a one-line detail, an information button with the longer
// explanation, a status dot and the switch. It never reads the coordinator: the owner passes the
// current value and decides what a flip does.
//
// Write-through rows (`persistsChanges`) call `onChange` with the position asked for and keep
// showing `isOn` until the owner calls setIsOn() with its new state. Preview rows keep the flip
// to themselves (their own preview value, which starts at `isOn` and is not reset by later
// setIsOn() calls) and never call `onChange`.
class ServiceToggleRow : public QWidget {
    Q_OBJECT
public:
    ServiceToggleRow(const QString& title, const QString& detail, const QString& explanation,
                     bool isOn, bool persistsChanges, std::function<void(bool)> onChange,
                     QWidget* parent = nullptr);

    // The owner's current value.
    void setIsOn(bool isOn);
    bool isOn() const { return m_isOn; }
    // The position shown.
    bool shownValue() const;

    // For a service this copy cannot run: while `why` is given the row offers no switch (nor its
    // dot) and shows `why` in place of its detail; without it, the row as made.
    void setUnavailable(const std::optional<QString>& why);
    bool isAvailable() const;
    QLabel* detailLabel() const { return m_detailLabel; }

    VarrowSwitch* toggle() const { return m_switch; }
    StatusDot* statusDot() const { return m_dot; }
    InformationButton* informationButton() const { return m_information; }

private:
    void onFlipRequested(bool requested);
    void showValue();

    bool m_isOn;
    bool m_persistsChanges;
    bool m_previewValue;
    std::function<void(bool)> m_onChange;
    QString m_detail;
    QLabel* m_detailLabel;
    InformationButton* m_information;
    StatusDot* m_dot;
    VarrowSwitch* m_switch;
};

} // namespace varrow::ui
