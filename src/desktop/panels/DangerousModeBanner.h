#pragma once

#include <QWidget>

#include <memory>

class QPushButton;

namespace varrow::panels {

class CoordinatorActions;

// The red banner at the top of the main window's priority column while Dangerous Mode is active
// (the main window shows and drops it); it repeats the warning and stops Dangerous Mode at once.
class DangerousModeBanner : public QWidget {
    Q_OBJECT
public:
    explicit DangerousModeBanner(std::shared_ptr<CoordinatorActions> actions,
                                 QWidget* parent = nullptr);

    QPushButton* stopButton() const { return m_stop; }

private:
    std::shared_ptr<CoordinatorActions> m_actions;
    QPushButton* m_stop;
};

} // namespace varrow::panels
